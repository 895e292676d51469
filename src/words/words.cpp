// The composed sentences: messages built from a fixed lead-in, a path and an error.
#include "words/words.hpp"

#include <cstdio>

#include "words/system_error.hpp"

namespace words {

namespace {

// Puts the user's messages together from fixed Chinese text and the paths, versions, numbers and
// error texts handed in. Nothing here keeps state, so the functions can be called in any order,
// and the messages come back as strings that own their text. Many go through lead, or through
// at_path when a path and an error follow the fixed words. Some build on others: result_line picks
// its wording by compare_versions, downloading_bytes extends downloading with figures from
// format_bytes, and old_version_kept hands its line to with_line. Whether something failed is the
// caller's decision; here it is just put into words.
constexpr std::uint64_t kMiB = 1'048'576;

// The last line of a release query's failure that the network may have caused.
constexpr std::string_view kCheckNetwork = "\n请检查网络后重试。";

// "{lead}{error}": the usual shape of a message.
std::string lead(std::string_view lead_in, std::string_view detail) {
    // The text is copied, so the result does not depend on how long the arguments live:
    // release_expired, for one, passes a local string that is gone once it returns.
    std::string out(lead_in);
    out += detail;
    return out;
}

// "{lead}{path}：{error}".
std::string at_path(std::string_view lead_in, std::string_view path, std::string_view error) {
    // The error is turned into a std::string because a string and a string_view cannot be joined
    // with + before C++26; the same conversion recurs below for that reason.
    return lead(lead_in, path) + "：" + std::string(error);
}

}  // namespace

// The first part that differs decides. For 3.10.0 against 3.9.2 the 3s tie, then "10" has more
// digits than "9", so the result is 1 and the last parts are not looked at. Two empty strings give
// 0, and so does an empty one against "0".
int compare_versions(std::string_view a, std::string_view b) {
    // Part by part: the leading digits as a number, then what follows them as text. A missing
    // part counts as "0", so 3.2 and 3.2.0 are the same version.
    const auto next_part = [](std::string_view& rest) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        // Without a dot, dot + 1 would wrap to 0 and give the same text back, and the loop below
        // would not end. After a trailing dot the rest is empty, so "3." compares like "3".
        rest = dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        return part;
    };
    const auto digits_of = [](std::string_view part) {
        std::size_t n = 0;
        // A plain range test takes ASCII digits in any locale and is defined for the negative char
        // values that bytes above 127 may have, where isdigit is not.
        while (n < part.size() && part[n] >= '0' && part[n] <= '9') {
            ++n;
        }
        return n;
    };
    // Runs until both are used up; the shorter one yields empty parts meanwhile. 3.2 against 3.2.1
    // reaches an empty part against "1" in the third pass and returns -1.
    while (!a.empty() || !b.empty()) {
        std::string_view x = next_part(a);
        std::string_view y = next_part(b);
        const std::size_t x_digits = digits_of(x);
        const std::size_t y_digits = digits_of(y);
        // Numbers of any length: leading zeros dropped, then the longer is larger.
        std::string_view x_number = x.substr(0, x_digits);
        std::string_view y_number = y.substr(0, y_digits);
        // A part that is zero ends up empty here, just like a missing one, which is what makes 3.2
        // equal to 3.2.0. The digits are not converted to an integer, so a long number cannot
        // overflow.
        while (x_number.starts_with('0')) {
            x_number.remove_prefix(1);
        }
        while (y_number.starts_with('0')) {
            y_number.remove_prefix(1);
        }
        if (x_number.size() != y_number.size()) {
            return x_number.size() < y_number.size() ? -1 : 1;
        }
        // With the lengths equal, text order is numeric order; without the length check above,
        // "10" would sort before "9". compare may return any negative or positive value, so it is
        // brought to -1 or 1.
        if (const int c = x_number.compare(y_number); c != 0) {
            return c < 0 ? -1 : 1;
        }
        // A pre-release ("0-beta") comes before its release ("0"); other texts compare as text.
        const std::string_view x_rest = x.substr(x_digits);
        const std::string_view y_rest = y.substr(y_digits);
        // Applies when exactly one side has a suffix and it starts with a hyphen. For 1.0-beta
        // against 1.0 the numbers tie in the second part, "-beta" stands against nothing, and the
        // result is -1. Plain text order would put the empty suffix first, so this test has to
        // come before it.
        if (x_rest.empty() != y_rest.empty() &&
            (x_rest.empty() ? y_rest : x_rest).starts_with('-')) {
            return x_rest.empty() ? 1 : -1;
        }
        // Reached with two suffixes, with none, or with a single one that has no hyphen: "-beta"
        // comes before "-rc", and 1.0 before 1.0a. On a tie the loop goes on to the next part.
        if (const int c = x_rest.compare(y_rest); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}

// An installed version settles the text whatever program_found says; the flag matters just when
// there is none.
std::string status_text(const std::optional<std::string>& installed_version, bool program_found) {
    if (installed_version) {
        return "已安装 Korva " + *installed_version;
    }
    if (!program_found) {
        return "未安装 Korva（未找到 SketchUp 主程序，仅发现用户目录）";
    }
    return "未安装 Korva";
}

std::string downloading(std::string_view version) {
    return lead("正在下载 Korva ", version) + "…";
}

// Each figure picks its own unit, so the two can differ: 524,288 of 5,242,880 bytes reads "512 KB
// / 5.0 MB".
std::string downloading_bytes(std::string_view version, std::uint64_t done, std::uint64_t total) {
    return downloading(version) + " " + format_bytes(done) + " / " + format_bytes(total);
}

std::string installing_into(std::string_view plugins_dir) {
    return lead("正在安装到 ", plugins_dir) + "…";
}

std::string result_line(std::string_view plugins_dir, const std::optional<std::string>& previous,
                        std::string_view version, std::uint64_t files_written) {
    std::string what;
    // The previous version is the first argument of the comparison below, so a positive order
    // means a downgrade. A different spelling of the same version counts as a reinstallation: 3.2
    // followed by 3.2.0 reads "重新安装 3.2.0".
    if (!previous) {
        what = lead("全新安装 ", version);
    } else if (const auto order = compare_versions(*previous, version); order == 0) {
        what = lead("重新安装 ", version);
    } else if (order > 0) {
        what = "由 " + *previous + " 降级到 " + std::string(version);
    } else {
        what = "由 " + *previous + " 升级到 " + std::string(version);
    }
    return std::string(plugins_dir) + "：" + what + "，写入 " + std::to_string(files_written) +
           " 个文件";
}

std::string format_bytes(std::uint64_t bytes) {
    // printf rounds the exact binary value, so exact halves go to the even neighbour.
    // Below 10 KB a tenth is shown, so that a small count is not "0 KB"; from 9.95 KB on the
    // tenth would read "10.0", and the count is shown in whole KB as the larger ones are.
    constexpr std::uint64_t kTenthsBelow = 10'189;  // 9.95 KB is 10 188.8 bytes
    // Large enough for any count: the highest 64-bit value prints as "17592186044416.0 MB", 19
    // characters.
    char out[64];
    // 10,188 bytes are 9.949 KB and read "9.9 KB"; 10,189 are 9.9502 KB, take the next branch and
    // read "10 KB".
    if (bytes < kTenthsBelow) {
        std::snprintf(out, sizeof out, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    } else if (bytes < kMiB) {
        std::snprintf(out, sizeof out, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(out, sizeof out, "%.1f MB", static_cast<double>(bytes) / double(kMiB));
    }
    return out;
}

std::string format_speed(std::uint64_t bytes_per_second) {
    // Below 1 KB/s the exact count is shown, where format_bytes would turn 512 into "0.5 KB";
    // 1,024 is the first value to go through it, as "1.0 KB/s".
    if (bytes_per_second < 1024) {
        return std::to_string(bytes_per_second) + " B/s";
    }
    return format_bytes(bytes_per_second) + "/s";
}

std::string temp_dir_failed(std::string_view error) {
    return lead("无法创建临时目录：", error);
}

std::string unexpected_failure(std::string_view error) {
    return lead("出现意外错误：", error);
}

std::string picker_module_unloadable(std::string_view module, std::string_view error) {
    return lead("无法打开目录选择窗口：无法载入 ", module) + "：" + std::string(error);
}

std::string size_mismatch(std::uint64_t received, std::uint64_t declared) {
    return "安装包大小不对：收到 " + std::to_string(received) + " 字节，服务器声明 " +
           std::to_string(declared) + " 字节。下载可能被中断，请重试。";
}

std::string digest_mismatch(std::string_view declared, std::string_view actual) {
    return lead("安装包校验失败，已丢弃。\n服务器声明 sha256：", declared) + "\n实际下载得到：  " +
           std::string(actual) + "\n请重试；若反复失败请联系我们。";
}

std::string connect_failed(std::string_view error) {
    // kCheckNetwork brings its own leading newline, so it follows the error directly; an error
    // that itself ended in a newline would leave a blank line between them.
    return lead("连接服务器失败：", error) + std::string(kCheckNetwork);
}

std::string response_read_failed(std::string_view error) {
    return lead("读取服务器响应失败：", error);
}

std::string response_unparseable(std::uint16_t status) {
    return "服务器响应无法解析（HTTP " + std::to_string(status) + "）";
}

std::string no_package(std::string_view detail) {
    return lead("服务器未返回安装包：", detail);
}

std::string release_unsigned() {
    return "发布信息没有签名，无法确认来源。" + std::string(kCheckNetwork);
}

std::string release_signature_invalid() {
    return "发布信息的签名无效，无法确认来源。" + std::string(kCheckNetwork);
}

std::string release_key_unknown(std::string_view key_id) {
    return lead("发布信息由未知的密钥（", key_id) + "）签名，无法确认来源。" +
           std::string(kCheckNetwork);
}

std::string release_field_invalid(std::string_view field) {
    return lead("发布信息的 ", field) + " 字段缺失或不合法。" + std::string(kCheckNetwork);
}

std::string release_not_for_us(std::string_view product, std::string_view platform) {
    return lead("发布信息属于其他产品或平台（产品“", product) + "”，平台“" + std::string(platform) +
           "”）。" + std::string(kCheckNetwork);
}

std::string release_expired(std::string_view expires) {
    // "2026-05-01T08:00:00Z" as "2026-05-01 08:00:00 UTC".
    std::string shown(expires);
    // The length is tested first, which keeps indexes 10 and 19 in range. Text of any other shape
    // is shown as it came.
    if (shown.size() == 20 && shown[10] == 'T' && shown[19] == 'Z') {
        shown[10] = ' ';
        // The T was replaced by a single character, so the Z is still at index 19; this step
        // lengthens the text from 20 to 23 characters.
        shown.replace(19, 1, " UTC");
    }
    return lead("发布信息已于 ", shown) + " 过期，可能是旧的发布信息被重新发送。" +
           std::string(kCheckNetwork);
}

std::string release_older(std::uint64_t serial, std::uint64_t seen) {
    return "发布信息比本机见过的旧（序号 " + std::to_string(serial) + "，已见过序号 " +
           std::to_string(seen) + "），可能是旧的发布信息被重新发送。" + std::string(kCheckNetwork);
}

std::string temp_file_create_failed(std::string_view file, std::string_view error) {
    return at_path("无法写入临时文件 ", file, error);
}

std::string temp_file_write_failed(std::string_view error) {
    return lead("写入临时文件失败：", error);
}

std::string flush_failed(std::string_view error) {
    return lead("落盘失败：", error);
}

std::string download_refused(std::uint16_t status) {
    return "下载失败：服务器返回 HTTP " + std::to_string(status);
}

std::string download_failed(std::string_view error) {
    return lead("下载失败：", error);
}

std::string download_interrupted(std::string_view error) {
    return lead("下载中断：", error);
}

std::string temp_dir_not_private(std::string_view folder) {
    return std::string(folder) + " 属于其他用户或不是目录";
}

std::string package_unreadable(std::string_view file, std::string_view error) {
    return at_path("无法读取 ", file, error);
}

std::string package_read_failed(std::string_view error) {
    return lead("读取安装包失败：", error);
}

std::string package_open_failed(std::string_view error) {
    return lead("无法打开安装包：", error);
}

std::string not_rbz(std::string_view zip_error) {
    return lead("安装包不是有效的 RBZ：", zip_error);
}

std::string package_damaged(std::string_view zip_error) {
    return lead("安装包损坏：", zip_error);
}

std::string illegal_path(std::string_view name) {
    return lead("安装包内含非法路径：", name);
}

std::string plugins_dir_failed(std::string_view plugins_dir, std::string_view error) {
    return at_path("无法创建插件目录 ", plugins_dir, error);
}

// The caller judges whether the file is in use. The default in the declaration is true, so a call
// that leaves the argument out gets the hint.
std::string old_folder_remove_failed(std::string_view folder, std::string_view error,
                                     bool file_in_use) {
    std::string message = at_path("无法删除旧版本目录 ", folder, error);
    if (file_in_use) {
        message += "\n请确认 SketchUp 已完全退出。";
    }
    return message;
}

// The sentence asks the user to look into the work folder before deleting it, since the old
// version may be in there; keep that order when rewording.
std::string journal_damaged(std::string_view journal, std::string_view work_folder) {
    return "上次中断的安装留下的记录 " + std::string(journal) +
           " 已损坏，无法自动完成或撤销那次安装。请检查 " + std::string(work_folder) +
           " 中的文件（其中可能有旧版本），处理后删除该文件夹再试。";
}

std::string old_entry_remove_failed(std::string_view file, std::string_view error) {
    return at_path("无法删除旧入口文件 ", file, error);
}

std::string extract_failed(std::string_view zip_error) {
    return lead("解压失败：", zip_error);
}

std::string folder_create_failed(std::string_view folder, std::string_view error) {
    return at_path("无法创建目录 ", folder, error);
}

std::string file_create_failed(std::string_view file, std::string_view error) {
    return at_path("无法写入 ", file, error);
}

std::string file_write_failed(std::string_view file, std::string_view error) {
    // Not at_path, because the verb's ending follows the path here: "写入 {file} 失败：{error}".
    return lead("写入 ", file) + " 失败：" + std::string(error);
}

std::string new_version_flush_failed(std::string_view plugins_dir, std::string_view error) {
    return at_path("无法把新版本写入磁盘 ", plugins_dir, error);
}

std::string new_version_place_failed(std::string_view plugins_dir, std::string_view error) {
    return at_path("无法把新版本放入 ", plugins_dir, error);
}

std::string old_version_kept(std::string_view message, std::string_view kept_at) {
    // Appending the line directly would put it after any advice that closes the message, so
    // with_line chooses the place.
    return with_line(message, "旧版本保存在 " + std::string(kept_at));
}

std::string lock_not_a_file(std::string_view plugins_dir, std::string_view lock_file) {
    // The path serves as the lead-in here and the fixed words follow it; the result becomes the
    // error of the general lock message. The temporary string lives until the call returns, which
    // is long enough for the view made from it.
    return folder_lock_failed(plugins_dir, lead(lock_file, " 不是普通文件"));
}

std::string folder_busy(std::string_view plugins_dir) {
    return "另一个安装程序正在安装到 " + std::string(plugins_dir) + "，请等它完成后再试。";
}

std::string folder_lock_failed(std::string_view plugins_dir, std::string_view error) {
    return lead("无法锁定插件目录 ", plugins_dir) + "：" + std::string(error);
}

std::string downgrade_warning(std::string_view release) {
    return "比最新版本 " + std::string(release) + " 新，安装将降级";
}

std::string downgrade_skipped(std::string_view plugins_dir, std::string_view installed) {
    return std::string(plugins_dir) + "：已有更新的版本 " + std::string(installed) + "，未降级";
}

std::string untried_folder(std::string_view plugins_dir) {
    return "未处理：" + std::string(plugins_dir);
}

std::string install_cancelled(std::size_t folders_done) {
    // Zero needs its own sentence, as the other one states that some folders already have the new
    // version.
    if (folders_done == 0) {
        return "安装已取消，所有目录保持原样。";
    }
    return "安装已取消：" + std::to_string(folders_done) +
           " 个目录已装上新版本，其余目录保持原样。";
}

// ---- HTTPS client failures ----------------------------------------------------------------

std::string host_not_resolved(std::string_view host) {
    return lead("无法解析服务器地址 ", host);
}

std::string connection_refused(std::string_view host) {
    return lead("服务器 ", host) + " 拒绝了连接";
}

std::string connect_failed_to(std::string_view host) {
    return lead("无法连接到服务器 ", host);
}

std::string transport_failed(std::string_view what, int code) {
    return std::string(what) + "（curl " + std::to_string(code) + "）";
}

std::string connection_reset(std::string_view host) {
    return lead("与服务器 ", host) + " 的连接被重置";
}

std::string connect_timed_out(std::string_view host, std::string_view seconds) {
    // The seconds arrive as finished text, so their format is up to the caller.
    return lead("连接服务器 ", host) + " 超时（" + std::string(seconds) + " 秒内未连上）";
}

std::string response_timed_out(std::string_view seconds) {
    return lead("服务器未在 ", seconds) + " 秒内完成响应";
}

std::string secure_connection_failed(std::string_view host) {
    return lead("与服务器 ", host) + " 建立安全连接失败";
}

std::string certificate_rejected(std::string_view host) {
    return lead("服务器 ", host) + " 的证书未通过验证";
}

std::string transfer_cut_off(std::uint64_t missing_bytes) {
    // An exact count, since a small remainder would vanish in format_bytes: 12 bytes would read
    // "0.0 KB".
    return "传输中断，还有 " + std::to_string(missing_bytes) + " 字节未收到";
}

std::string size_limit_exceeded(std::uint64_t limit_bytes) {
    return "响应超过大小上限（" + format_bytes(limit_bytes) + "）";
}

std::string too_many_redirects(long limit) {
    return "重定向次数过多（超过 " + std::to_string(limit) + " 次）";
}

std::string transfer_stalled(std::string_view seconds) {
    // The 1 KiB is part of the fixed text, so a different threshold in the transfer code needs
    // this sentence changed as well.
    return lead("传输停滞，", seconds) + " 秒内收到的数据不足 1 KiB";
}

std::string proxy_not_resolved(std::string_view proxy) {
    return lead("无法解析代理服务器地址 ", proxy);
}

std::string proxy_refused(std::string_view proxy) {
    return lead("代理服务器 ", proxy) + " 拒绝了连接";
}

std::string proxy_unreachable(std::string_view proxy) {
    return lead("无法连接到代理服务器 ", proxy);
}

std::string proxy_timed_out(std::string_view proxy, std::string_view seconds) {
    return lead("连接代理服务器 ", proxy) + " 超时（" + std::string(seconds) + " 秒内未连上）";
}

std::string proxy_tunnel_refused(std::string_view proxy, long status) {
    // The status is the proxy's own answer, and the sentence names the proxy so that it is not
    // taken for the server's.
    return lead("代理服务器 ", proxy) + " 拒绝转发请求（HTTP " + std::to_string(status) + "）";
}

}  // namespace words
