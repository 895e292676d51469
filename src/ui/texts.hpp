#pragma once

#include <span>
#include <string_view>

// The window's fixed texts. The drawing code uses these names; the font set-up rasterises their
// characters before the first frame so that nothing flickers in.
namespace ui::texts {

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

inline constexpr std::string_view kInstallDone = "安装完成";
inline constexpr std::string_view kResultBullet = "· ";
inline constexpr std::string_view kNextStep =
    "接下来：打开 SketchUp，在菜单栏或工具栏里就能看到 Korva。";
inline constexpr std::string_view kFirstLogin = "首次使用需要登录 Korva 账号。";
inline constexpr std::string_view kOpenPlugins = "打开插件目录";
inline constexpr std::string_view kOpenHelp = "查看帮助文档";

inline constexpr std::string_view kRetry = "重试";
inline constexpr std::string_view kInstallFailed = "安装失败";

// Every text above, plus the fixed parts of the texts other modules hand to the window (status
// lines, progress lines, result lines, messages), for the glyphs needed from the first frame on.
std::span<const std::string_view> all();

}  // namespace ui::texts
