// The Chinese wording of a package archive's faults.
#include "words/archive_fault.hpp"

namespace words {

// Maps each archive fault to a short Chinese phrase with no closing full stop, so that a caller
// can set it inside a longer message. The views point at string literals, so they stay valid for
// the whole run and nothing is allocated.
std::string_view archive_fault_text(ArchiveFault fault) {
    using enum ArchiveFault;
    // There is no default case, so compilers that check enum switches can warn when an enumerator
    // is added without its wording.
    switch (fault) {
        case not_zip:
            return "不是 ZIP 文件";
        case truncated:
            return "文件不完整（提前结束）";
        case inconsistent:
            return "ZIP 目录前后不一致";
        case entries_overlap:
            return "文件之间的数据相互重叠";
        case entry_overlaps_directory:
            return "文件数据与 ZIP 目录重叠";
        case bad_local_header:
            return "文件头无效";
        case local_name_differs:
            return "文件头中的名称与 ZIP 目录不一致";
        case data_longer:
            return "文件数据比记录的长度长";
        case data_shorter:
            return "文件数据比记录的长度短";
        case compressed_data_ends_early:
            return "压缩数据不完整";
        case compressed_data_invalid:
            return "压缩数据损坏";
        case crc_mismatch:
            return "数据损坏（CRC-32 不符）";
        case lzma_properties_invalid:
            return "LZMA 压缩参数无效";
        case ppmd_parameters_invalid:
            return "PPMd 压缩参数无效";
        case multi_disk:
            return "不支持分卷 ZIP";
        case needs_too_much_memory:
            return "解压所需内存过多";
        case lzma_settings_unsupported:
            return "不支持这种 LZMA 压缩设置";
        case zstd_window_too_large:
            return "Zstandard 压缩窗口过大";
        case ppmd_restoration_unsupported:
            return "不支持这种 PPMd 压缩设置";
        case encrypted:
            return "文件已加密，需要密码";
        case method_unsupported:
            return "不支持这种压缩方式";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "ZIP 文件无效";
}

}  // namespace words
