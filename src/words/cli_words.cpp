// The command-line program's own sentences: its help, usage errors, list labels and uninstall
// report.
#include "words/cli_words.hpp"

#include <algorithm>

#include "words/words.hpp"

namespace words {

// Builds the command-line program's Chinese sentences and returns them rather than printing them.
// Apart from the constant help text, each function joins fixed wording with its arguments into a
// new string and shares no state, so the calls can come in any order. Most only paste their
// arguments in; plan_line, plan_local, plan_remove and output_failed also choose between wordings.
// The help is one raw string, so a closing parenthesis followed directly by a straight double
// quote inside it would end it early.
const std::string_view kCliHelp =
    R"(korva-install：把 Korva 插件安装到本机用户的 SketchUp（安装程序窗口的命令行版）

用法：
  korva-install list [--json] [--all-users | --user 账户…]
  korva-install install [--all | --sketchup 年份…] [--dir 插件目录…]
                        [--all-users | --user 账户…]
                        [--package 文件.rbz [--sha256 摘要]] [--quiet]
                        [--allow-downgrade] [--json] [--log-file 文件] [--dry-run]
  korva-install uninstall (--all | --sketchup 年份… | --dir 插件目录… | --all-users | --user 账户…)
                          [--json] [--log-file 文件] [--dry-run]
  korva-install --version
  korva-install --help

命令：
  list       列出检测到的 SketchUp 版本（年份、插件目录、主程序、已安装的 Korva 版本），
             以及 SketchUp 是否正在运行。
  install    安装 Korva。不带 --package 时向发布服务查询最新版本，下载并核对大小和 SHA-256
             后安装到每个目标；某个目录失败时，其余目录照常安装。已装有更新版本的目录
             保持原样（计为成功），除非给出 --allow-downgrade。
  uninstall  从每个目标插件目录删除 Korva 目录和 Korva.rb（符号链接只删除链接本身）。
  SketchUp 正在运行时，install 和 uninstall 不做任何改动。

选项：
  --json
      输出一个 JSON 对象，便于脚本读取。list 列出目标；install 和 uninstall 输出
      {"results": [...]}，每个目录一项，此时标准输出不再有结果行。
      例：korva-install install --all --json
  --all
      以检测到的所有 SketchUp 版本为目标。
      例：korva-install install --all
  --sketchup 年份…
      以这些年份的 SketchUp 为目标（2017–2032）；可写多个年份，也可重复此选项。
      没有检测到的年份在标准错误中报告并跳过，其余目标照常处理，退出状态为 1。
      例：korva-install install --sketchup 2024 2023
  --dir 插件目录…
      手动指定插件目录，规则与窗口的“手动指定插件目录…”相同：可以是 Plugins 目录本身，
      也可以是 “SketchUp 年份” 用户目录或其中的 SketchUp 目录。可写多个，也可重复此选项。
      不能为空；同一个目录（经链接、“..” 或已检测到的版本）只处理一次。
      目录必须已存在；只有上一级目录已存在的 Plugins 目录才会在安装时新建。
      例：korva-install install --dir "/Volumes/Lab/SketchUp 2024"
  --package 文件.rbz
      （install）安装本地安装包，不连接网络，适用于离线电脑。
      例：korva-install install --all --package /Volumes/U盘/korva-3.2.0.rbz
  --sha256 摘要
      （install，与 --package 一起）安装前先核对安装包的 SHA-256（64 位十六进制），不符则不安装。
      例：korva-install install --all --package korva.rbz --sha256 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
  --quiet
      （install）不显示进度，只输出每个目录的结果行。
      例：korva-install install --all --quiet
  --allow-downgrade
      （install）已装有比要安装的版本更新的 Korva 的目录也安装（降级）。不给出时这样的目录
      保持原样，结果行为“{目录}：已有更新的版本 {版本}，未降级”。本地安装包的版本在安装时
      才读出，因此 --package 安装不做这项检查。
      例：korva-install install --sketchup 2025 --allow-downgrade
  --all-users
      以本机每个用户账户的 SketchUp 为目标（需要 root）；不带 --sketchup 时包括每个版本。
      以 root 运行时，在其他账户的插件目录里新建的文件和目录都归该账户所有。
      例：korva-install install --all-users
  --user 账户…
      以这些账户的 SketchUp 为目标；处理自己以外的账户需要 root。可写多个，也可重复此选项。
      例：korva-install uninstall --user lab01 lab02
  --log-file 文件
      （install、uninstall）把每个阶段、结果和失败追加到文件，每行以时间开头
      （ISO 8601，带时区）。文件不存在时新建（权限 0644）；无法打开时为用法错误，不做任何改动。
      例：korva-install install --all-users --log-file /Library/Logs/Korva/install.log
  --dry-run
      （install、uninstall）只检测并查询发布服务（或核对本地安装包），逐个目录说明将做什么，
      不下载安装包，不写入任何文件。有目录无法写入时退出状态为 1。
      例：korva-install install --all --dry-run
  --version
      显示程序版本。
      例：korva-install --version
  -h, --help
      显示本说明。
      例：korva-install --help

输出：
  结果行输出到标准输出，每个目录一行；进度和失败原因输出到标准错误，每个失败的目录一行，
  最后一行为“完成：n 个目录成功，m 个失败，k 个未处理”（--quiet、--dry-run 时没有这一行）。
  标准错误是终端时，进度显示为一行不断更新的进度条（百分比、字节数和速度）；不是终端时，
  每个阶段输出一行。

退出状态：
  0  完成
  1  有目录失败（原因见标准错误），包括没有检测到指定的年份、--all 没有找到 SketchUp、
     本地安装包无法读取和输出无法写出
  2  用法错误，包括没有管理员权限却指定其他账户、日志文件无法打开
  3  SketchUp 正在运行，未做任何改动
  4  发布服务或网络失败，未安装任何内容
  5  安装包的大小或 SHA-256 与声明（或 --sha256 给出）的不符，或安装包不是 ZIP 文件，
     未安装任何内容
  130、143、129  被 Ctrl-C、SIGTERM 或终端关闭中断：正在安装的目录先恢复原样，已装好的目录保留新版本
)";

std::string version_line(std::string_view version) {
    // The view is copied into a std::string first because a literal and a string_view cannot be
    // joined with +; the functions below do the same.
    return "korva-install " + std::string(version);
}

std::string usage_error(std::string_view problem) {
    // Takes a finished sentence, such as the one unknown_command returns: for "foo" the result is
    // “korva-install：未知命令：foo”, then the pointer to --help on a second line, with no line break
    // after it.
    return "korva-install：" + std::string(problem) + "\n运行 korva-install --help 查看用法。";
}

std::string unknown_command(std::string_view command) {
    return "未知命令：" + std::string(command);
}

std::string unknown_option(std::string_view option) {
    return "未知选项：" + std::string(option);
}

std::string missing_value(std::string_view option) {
    return "选项 " + std::string(option) + " 缺少参数";
}

std::string unexpected_argument(std::string_view argument) {
    return "多余的参数：" + std::string(argument);
}

std::string repeated_option(std::string_view option) {
    return "选项 " + std::string(option) + " 只能给一次";
}

std::string bad_year(std::string_view text) {
    // The range is written out here and again in the help text under --sketchup; the two have to
    // change together. The text is echoed as given, so it need not be a number.
    return "无效的年份：" + std::string(text) + "（应为 2017 到 2032）";
}

std::string year_not_found(std::uint32_t year) {
    // Takes a number where bad_year takes text: by now the year has been parsed and is merely not
    // detected on this machine.
    return "没有检测到 SketchUp " + std::to_string(year) + "，已跳过";
}

std::string dir_missing(std::string_view dir) {
    return "--dir 指定的目录不存在：" + std::string(dir) +
           "（只有上一级目录已存在的 Plugins 目录才会新建）";
}

std::string local_digest_mismatch(std::string_view package, std::string_view expected,
                                  std::string_view actual) {
    // Both digests are string_views, so swapped arguments would still compile: expected is the one
    // given with --sha256, actual the file's own. Each gets its own line, where they can be
    // compared by eye.
    return "安装包 " + std::string(package) + " 的 SHA-256 与 --sha256 给出的不符，未安装。\n" +
           "给出的 sha256：" + std::string(expected) + "\n文件的 sha256：" + std::string(actual);
}

std::string bad_sha256(std::string_view text) {
    return "--sha256 需要 64 位十六进制数字：" + std::string(text);
}

std::string folder_install_failed(std::string_view plugins_dir, std::string_view message) {
    return std::string(plugins_dir) + "：安装失败：" + std::string(message);
}

std::string removed(std::string_view plugins_dir, std::string_view names) {
    // The names arrive already joined; nothing here splits or counts them.
    return std::string(plugins_dir) + "：已移除 " + std::string(names);
}

std::string nothing_to_remove(std::string_view plugins_dir) {
    return std::string(plugins_dir) + "：没有安装 Korva，未做改动";
}

std::string remove_failed(std::string_view plugins_dir, std::string_view path,
                          std::string_view error) {
    return std::string(plugins_dir) + "：无法删除 " + std::string(path) + "：" + std::string(error);
}

std::string output_failed(std::string_view error) {
    // An empty error means that no reason is known, and the colon is dropped with it.
    return error.empty() ? std::string("无法写入标准输出。")
                         : "无法写入标准输出：" + std::string(error);
}

}  // namespace words

namespace words {

std::string plan_line(std::string_view plugins_dir, const std::optional<std::string>& from,
                      std::string_view to) {
    // The prefix ends in “将”, which each ending below completes. With 3.2.0 as the new version, no
    // earlier version gives “将全新安装 3.2.0” and an equal one “将重新安装 3.2.0”.
    const std::string folder = std::string(plugins_dir) + "：将";
    if (!from) {
        return folder + "全新安装 " + std::string(to);
    }
    const int order = compare_versions(*from, to);
    if (order == 0) {
        return folder + "重新安装 " + std::string(to);
    }
    // A positive order is read as the installed version being newer: 3.3.0 to 3.2.0 gives “将由
    // 3.3.0 降级到 3.2.0”. Whether a downgrade is permitted is not checked here; the caller chooses
    // between this sentence and plan_no_downgrade's.
    return folder + "由 " + *from + (order > 0 ? " 降级到 " : " 升级到 ") + std::string(to);
}

std::string plan_local(std::string_view plugins_dir, const std::optional<std::string>& from,
                       std::string_view package) {
    const std::string folder = std::string(plugins_dir) + "：";
    // No versions are compared, because the new one is not passed in: the sentence can say replace
    // or fresh install, but not upgrade or downgrade. Here “将” stands in each arm rather than in
    // the prefix.
    return from ? folder + "将用安装包 " + std::string(package) + " 替换 Korva " + *from
                : folder + "将用安装包 " + std::string(package) + " 全新安装";
}

std::string plan_no_downgrade(std::string_view plugins_dir, std::string_view installed) {
    return std::string(plugins_dir) + "：已有更新的版本 " + std::string(installed) + "，不会降级";
}

std::string plan_remove(std::string_view plugins_dir, const std::optional<std::string>& from) {
    // The space belongs to the optional part, so that an unknown version leaves no trailing blank:
    // “将移除 Korva” against “将移除 Korva 3.1.0”.
    return std::string(plugins_dir) + "：将移除 Korva" + (from ? " " + *from : std::string());
}

std::string plan_nothing(std::string_view plugins_dir) {
    return std::string(plugins_dir) + "：没有安装 Korva，无需改动";
}

std::string plan_not_writable(std::string_view plugins_dir) {
    return std::string(plugins_dir) + "：没有写入权限，无法改动这个目录";
}

}  // namespace words

namespace words {

std::string unknown_user(std::string_view name) {
    return "没有名为 " + std::string(name) + " 的账户";
}

std::string log_file_failed(std::string_view file, std::string_view error) {
    return "无法打开日志文件 " + std::string(file) + "：" + std::string(error);
}

std::string run_summary(std::size_t done, std::size_t failed, std::size_t untried) {
    // Three counts of one type are easy to swap: the order is done, failed, untried, so 3, 1, 0
    // reads “完成：3 个目录成功，1 个失败，0 个未处理”. A zero count is still printed.
    return "完成：" + std::to_string(done) + " 个目录成功，" + std::to_string(failed) +
           " 个失败，" + std::to_string(untried) + " 个未处理";
}

std::string log_started(std::string_view command_line) {
    return "开始：" + std::string(command_line);
}

std::string log_finished(int status) {
    // The status is written as a bare number, whose meaning is in the help text's list of exit
    // statuses: 3 stands for SketchUp running.
    return "结束，退出状态 " + std::to_string(status);
}

}  // namespace words
