// The sentences of the command-line program korva-install that the window never shows: its help,
// usage errors, the list labels and the uninstall report. Everything else it prints comes from
// words.hpp, exactly as the window says it. Paths come in their display form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace words {

// The help text, printed whole by --help.
extern const std::string_view kCliHelp;
// "korva-install {version}", printed by --version.
std::string version_line(std::string_view version);

// ---- Usage errors (exit status 2) ---------------------------------------------------------

// "korva-install：{problem}" and, on the next line, where to read how it is used.
std::string usage_error(std::string_view problem);
inline constexpr std::string_view kNoCommand = "请指定命令：list、install 或 uninstall";
std::string unknown_command(std::string_view command);
std::string unknown_option(std::string_view option);
std::string missing_value(std::string_view option);
std::string unexpected_argument(std::string_view argument);
std::string repeated_option(std::string_view option);
std::string bad_year(std::string_view text);
std::string bad_sha256(std::string_view text);
inline constexpr std::string_view kBlankDir = "--dir 的插件目录不能为空";
inline constexpr std::string_view kSha256WithoutPackage = "--sha256 只能与 --package 一起使用";
inline constexpr std::string_view kAllWithYears = "--all 与 --sketchup 不能同时使用";
inline constexpr std::string_view kNoTarget =
    "请至少指定一个目标：--all、--sketchup 年份 或 --dir 插件目录";
inline constexpr std::string_view kAllUsersWithUser = "--all-users 与 --user 不能同时使用";
// --all-users, or --user naming another account, without root.
inline constexpr std::string_view kNeedsAdministrator =
    "需要管理员权限：只有以 root 运行时才能处理其他账户（--all-users、--user）";
std::string unknown_user(std::string_view name);
// A --log-file that cannot be opened for appending.
std::string log_file_failed(std::string_view file, std::string_view error);
// A --dir folder that does not exist and is not a Plugins folder inside an existing one.
std::string dir_missing(std::string_view dir);

// ---- list ---------------------------------------------------------------------------------

inline constexpr std::string_view kListStatus = "  状态：";
inline constexpr std::string_view kListPluginsDir = "  插件目录：";
inline constexpr std::string_view kListProgram = "  主程序：";
inline constexpr std::string_view kListProgramMissing = "未找到";
inline constexpr std::string_view kListNoSketchUpHint =
    "如果 SketchUp 装在非默认位置，可以用 --dir 指定它的插件目录（Plugins）。";
inline constexpr std::string_view kSketchUpNotRunning = "SketchUp 未在运行。";

// ---- install and uninstall ----------------------------------------------------------------

// On standard error for a --sketchup year that was not detected; the other targets go on.
std::string year_not_found(std::uint32_t year);
// --all where no SketchUp is detected and no --dir is given: a failure (exit status 1).
inline constexpr std::string_view kAllFoundNothing =
    "--all：没有检测到已安装的 SketchUp，请用 --dir 指定插件目录";

// ---- install ------------------------------------------------------------------------------

// A package given with --package whose digest is not the one given with --sha256: nothing was
// installed and the file stays where it is.
std::string local_digest_mismatch(std::string_view package, std::string_view expected,
                                  std::string_view actual);

// The version in a result line when a local package's version cannot be read after installing.
inline constexpr std::string_view kUnknownVersion = "未知版本";
// One line on standard error for a Plugins folder the package could not be installed into.
std::string folder_install_failed(std::string_view plugins_dir, std::string_view message);

// ---- list --all-users / --user -----------------------------------------------------------

inline constexpr std::string_view kListUser = "  账户：";

// ---- --log-file: one line per stage, result and failure, after the time ------------------

// The last line on standard error of an install or uninstall run:
// "完成：{n} 个目录成功，{m} 个失败，{k} 个未处理".
std::string run_summary(std::size_t done, std::size_t failed, std::size_t untried);
// The first line of a run: the command line it was given.
std::string log_started(std::string_view command_line);
// The last line: the exit status.
std::string log_finished(int status);

// ---- --dry-run: what would be done, "{folder}：将…" --------------------------------------------

// "{folder}：将全新安装 {to}", or with a previous version "…：将由 {from} 升级到 {to}",
// "…：将重新安装 {to}" when it is the same and "…：将由 {from} 降级到 {to}" when it is newer: the
// result line's choice, said ahead.
std::string plan_line(std::string_view plugins_dir, const std::optional<std::string>& from,
                      std::string_view to);
// A local package, whose version is read only as it is installed.
std::string plan_local(std::string_view plugins_dir, const std::optional<std::string>& from,
                       std::string_view package);
// A folder holding a newer version than the release: "{folder}：已有更新的版本
// {installed}，不会降级".
std::string plan_no_downgrade(std::string_view plugins_dir, std::string_view installed);
std::string plan_remove(std::string_view plugins_dir, const std::optional<std::string>& from);
std::string plan_nothing(std::string_view plugins_dir);
std::string plan_not_writable(std::string_view plugins_dir);

// ---- output ------------------------------------------------------------------------------

// On standard error when what was printed on standard output did not arrive (a full disk, a
// closed descriptor): "无法写入标准输出：{error}", or without the reason when none is known.
std::string output_failed(std::string_view error);

// ---- uninstall ----------------------------------------------------------------------------

inline constexpr std::string_view kRunningNothingRemoved =
    "检测到 SketchUp 正在运行，未移除任何文件。请先完全退出 SketchUp 再卸载。";
// "{plugins_dir}：已移除 {names}", the names joined by "、".
std::string removed(std::string_view plugins_dir, std::string_view names);
std::string nothing_to_remove(std::string_view plugins_dir);
std::string remove_failed(std::string_view plugins_dir, std::string_view path,
                          std::string_view error);

}  // namespace words
