// What can be wrong with a package's ZIP archive, as the ZIP reader finds it, and how messages say
// it in Chinese. The reader keeps its own English wording of each beside these.
#pragma once

#include <string_view>

namespace words {

enum class ArchiveFault {
    // The archive cannot be read as it is.
    not_zip,
    truncated,
    inconsistent,
    entries_overlap,
    entry_overlaps_directory,
    bad_local_header,
    local_name_differs,
    data_longer,
    data_shorter,
    compressed_data_ends_early,
    compressed_data_invalid,
    crc_mismatch,
    lzma_properties_invalid,
    ppmd_parameters_invalid,
    // The archive uses what the reader does not support.
    multi_disk,
    needs_too_much_memory,
    lzma_settings_unsupported,
    zstd_window_too_large,
    ppmd_restoration_unsupported,
    encrypted,
    method_unsupported,
};

// The fault in Chinese, short, to stand as the {error} of a message ("不是 ZIP 文件").
std::string_view archive_fault_text(ArchiveFault fault);

// A read of the archive failed with no error number to tell why (a decoder that could not set
// itself up).
inline constexpr std::string_view kArchiveReadFailed = "读写出错";
// An entry asked for by name or number that the archive does not hold.
inline constexpr std::string_view kArchiveEntryMissing = "安装包中没有这个文件";
inline constexpr std::string_view kArchiveWrongPassword = "密码不正确";

}  // namespace words
