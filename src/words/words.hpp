// Every sentence the user can read, fixed or composed. The other modules call these to build
// their messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// It depends on nothing: paths come in their display form (text::display_path), {error} arguments
// as finished descriptions (a system error in system_error's form, or a library's own).
namespace words {

// ---- The window's fixed texts -------------------------------------------------------------

inline constexpr std::string_view kTitle = "Korva 安装程序";

inline constexpr std::string_view kCurrentVersion = "当前版本 ";
inline constexpr std::string_view kQueryingRelease = "正在查询最新版本…";
inline constexpr std::string_view kReleaseUnavailable = "无法获取版本信息";

inline constexpr std::string_view kInstall = "  开始安装  ";
inline constexpr std::string_view kHintWaitRelease = "等待版本信息…";
inline constexpr std::string_view kHintNoTarget = "请先选择至少一个安装目标";
inline constexpr std::string_view kHintQuitSketchUp = "请先退出 SketchUp";
inline constexpr std::string_view kFinish = "完成";
inline constexpr std::string_view kInstallAgain = "再装一次";

inline constexpr std::string_view kRunningWarning =
    "检测到 SketchUp 正在运行。安装前请先完全退出 SketchUp，否则文件可能替换失败。";
inline constexpr std::string_view kRecheck = "我已关闭，重新检测";

inline constexpr std::string_view kTargetTitle = "选择要安装到哪些 SketchUp";
inline constexpr std::string_view kNoSketchUp = "没有检测到已安装的 SketchUp。";
inline constexpr std::string_view kNoSketchUpHint =
    "如果 SketchUp 装在非默认位置，可以手动指定它的插件目录（Plugins）。";
inline constexpr std::string_view kSketchUpYear = "SketchUp ";
inline constexpr std::string_view kManualDir = "· 手动指定：";
inline constexpr std::string_view kRemove = "移除";
inline constexpr std::string_view kPickFolder = "手动指定插件目录…";
inline constexpr std::string_view kPickFolderTitle = "选择 SketchUp 的 Plugins 目录";
// Why the folder dialog cannot be shown, beside its button.
inline constexpr std::string_view kPickerNoProgramFolder =
    "无法打开目录选择窗口：找不到本程序所在的文件夹。";
std::string picker_module_unloadable(std::string_view module, std::string_view error);

inline constexpr std::string_view kInstallDone = "安装完成";
inline constexpr std::string_view kResultBullet = "· ";
inline constexpr std::string_view kNextStep =
    "接下来：打开 SketchUp，在菜单栏或工具栏里就能看到 Korva。";
inline constexpr std::string_view kFirstLogin = "首次使用需要登录 Korva 账号。";
inline constexpr std::string_view kOpenPlugins = "打开插件目录";
inline constexpr std::string_view kOpenHelp = "查看帮助文档";

inline constexpr std::string_view kRetry = "重试";
inline constexpr std::string_view kInstallFailed = "安装失败";

// ---- Status of a detected SketchUp version ------------------------------------------------

// "已安装 Korva {version}", "未安装 Korva", or the variant for a version without its program.
std::string status_text(const std::optional<std::string>& installed_version, bool program_found);
// The second status line of a version holding a newer Korva than the release: "比最新版本 {release}
// 新，安装将降级".
std::string downgrade_warning(std::string_view release);

// ---- Progress and result lines of an install run ------------------------------------------

inline constexpr std::string_view kPreparingDownload = "准备下载…";
inline constexpr std::string_view kVerifying = "正在校验安装包完整性…";
std::string downloading(std::string_view version);
std::string downloading_bytes(std::string_view version, std::uint64_t done, std::uint64_t total);
std::string installing_into(std::string_view plugins_dir);
// "{plugins_dir}：全新安装 {version}，写入 {n} 个文件", or with a previous version
// "…：由 {previous} 升级到 {version}，…", "…：重新安装 {version}，…" when it is the same and
// "…：由 {previous} 降级到 {version}，…" when it was newer.
std::string result_line(std::string_view plugins_dir, const std::optional<std::string>& previous,
                        std::string_view version, std::uint64_t files_written);
// A folder holding a newer version than the one the run installs, left as it is:
// "{plugins_dir}：已有更新的版本 {installed}，未降级".
std::string downgrade_skipped(std::string_view plugins_dir, std::string_view installed);
// A folder the run did not come to (it stopped at a failure, or was cancelled): "未处理：{folder}".
std::string untried_folder(std::string_view plugins_dir);
// Orders two versions by their dotted parts, numerically ("3.10.0" after "3.9.2"); -1, 0 or 1.
int compare_versions(std::string_view a, std::string_view b);
// A byte count as progress texts show it: "0.4 KB", "9.7 KB", "256 KB", "5.2 MB".
std::string format_bytes(std::uint64_t bytes);
// A download speed: "512 B/s" below 1 KB/s, then as format_bytes with "/s" ("256 KB/s").
std::string format_speed(std::uint64_t bytes_per_second);

// ---- Failures of an install run -----------------------------------------------------------

std::string temp_dir_failed(std::string_view error);
// A worker that failed in a way nothing else names (the system ran out of memory).
std::string unexpected_failure(std::string_view error);
std::string size_mismatch(std::uint64_t received, std::uint64_t declared);
std::string digest_mismatch(std::string_view declared, std::string_view actual);

// ---- Release query ------------------------------------------------------------------------

std::string connect_failed(std::string_view error);
std::string response_read_failed(std::string_view error);
std::string response_unparseable(std::uint16_t status);
inline constexpr std::string_view kTooManyRequests = "当前网络下载过于频繁，请稍后再试。";
std::string no_package(std::string_view detail);
inline constexpr std::string_view kMissingData = "服务器响应缺少 data 字段";
inline constexpr std::string_view kMissingDownloadUrl = "服务器未返回下载地址";
inline constexpr std::string_view kMissingSha256 =
    "服务器未返回合法的 sha256，无法校验安装包完整性";
inline constexpr std::string_view kMissingSize = "服务器未返回安装包大小";

// ---- Signed release documents (where the build pins release keys) -------------------------
// Each ends with the connection failure's advice line: a document that does not verify is most
// often one changed or replayed on the way.

std::string release_unsigned();
std::string release_signature_invalid();
// Signed, but by a key this program does not pin ({key_id}: the header's 16 hex digits).
std::string release_key_unknown(std::string_view key_id);
// {field}: the member of "data" that is missing or malformed (serial, expires).
std::string release_field_invalid(std::string_view field);
std::string release_not_for_us(std::string_view product, std::string_view platform);
// {expires}: the document's "YYYY-MM-DDTHH:MM:SSZ".
std::string release_expired(std::string_view expires);
std::string release_older(std::uint64_t serial, std::uint64_t seen);

// ---- Package download ---------------------------------------------------------------------

std::string temp_file_create_failed(std::string_view file, std::string_view error);
std::string temp_file_write_failed(std::string_view error);
std::string flush_failed(std::string_view error);
std::string download_refused(std::uint16_t status);
std::string download_failed(std::string_view error);
std::string download_interrupted(std::string_view error);
inline constexpr std::string_view kDownloadCancelled = "下载已取消";
inline constexpr std::string_view kDownloadTooLong = "服务器发送的数据超过了声明的大小…";
std::string temp_dir_not_private(std::string_view folder);

// ---- Package digest -----------------------------------------------------------------------

std::string package_unreadable(std::string_view file, std::string_view error);
std::string package_read_failed(std::string_view error);

// ---- Package installation -----------------------------------------------------------------

std::string package_open_failed(std::string_view error);
std::string not_rbz(std::string_view zip_error);
std::string package_damaged(std::string_view zip_error);
std::string illegal_path(std::string_view name);
inline constexpr std::string_view kNotKorva =
    "安装包内容不是 Korva 插件（缺少 Korva.rb / Korva 目录）";
std::string plugins_dir_failed(std::string_view plugins_dir, std::string_view error);
// Ends with the hint to quit SketchUp only when the error is one SketchUp can cause (a file in
// use); a permission or a read-only disk has nothing to do with it.
std::string old_folder_remove_failed(std::string_view folder, std::string_view error,
                                     bool file_in_use = true);
// What a cut-off installation left cannot be finished or undone: its journal cannot be read.
std::string journal_damaged(std::string_view journal, std::string_view work_folder);
std::string old_entry_remove_failed(std::string_view file, std::string_view error);
std::string extract_failed(std::string_view zip_error);
std::string folder_create_failed(std::string_view folder, std::string_view error);
std::string file_create_failed(std::string_view file, std::string_view error);
std::string file_write_failed(std::string_view file, std::string_view error);
std::string new_version_flush_failed(std::string_view plugins_dir, std::string_view error);
// The renames that put the new version in place failed.
std::string new_version_place_failed(std::string_view plugins_dir, std::string_view error);
// Added to a failure after which the old version could not be put back: where it waits for the
// next start, which puts it back; the line goes before the next step the message ends with.
std::string old_version_kept(std::string_view message, std::string_view kept_at);
// A lock name that is not a regular file.
std::string lock_not_a_file(std::string_view plugins_dir, std::string_view lock_file);
// Another installer is installing into the folder at this moment.
std::string folder_busy(std::string_view plugins_dir);
std::string folder_lock_failed(std::string_view plugins_dir, std::string_view error);

// ---- Cancelling an install run --------------------------------------------------------------

inline constexpr std::string_view kCancel = "取消";
inline constexpr std::string_view kCancelling = "正在取消安装，正在恢复原有版本…";
inline constexpr std::string_view kStoppingToClose = "正在停止安装，恢复原有版本后窗口将关闭…";
// What a cancelled run kept: the folders finished before it keep the new version.
std::string install_cancelled(std::size_t folders_done);
// An installation stopped on request; what it wrote is undone.
inline constexpr std::string_view kInstallCancelled = "安装已取消。";

// ---- HTTPS client failures ({error} in the messages above) --------------------------------

std::string host_not_resolved(std::string_view host);
std::string connection_refused(std::string_view host);
std::string connect_failed_to(std::string_view host);
std::string connection_reset(std::string_view host);
std::string connect_timed_out(std::string_view host, std::string_view seconds);
std::string response_timed_out(std::string_view seconds);
std::string secure_connection_failed(std::string_view host);
std::string certificate_rejected(std::string_view host);
std::string transfer_cut_off(std::uint64_t missing_bytes);
inline constexpr std::string_view kTransferCutOff = "传输中断，数据不完整";
// A failure of the network library that has no sentence of its own above, with the library's
// number for it.
std::string transport_failed(std::string_view what, int code);
inline constexpr std::string_view kTransportUnknown = "网络传输出错";
std::string size_limit_exceeded(std::uint64_t limit_bytes);
std::string too_many_redirects(long limit);
std::string transfer_stalled(std::string_view seconds);
std::string proxy_not_resolved(std::string_view proxy);
std::string proxy_refused(std::string_view proxy);
std::string proxy_unreachable(std::string_view proxy);
std::string proxy_timed_out(std::string_view proxy, std::string_view seconds);
std::string proxy_tunnel_refused(std::string_view proxy, long status);

}  // namespace words
