/*
 * Collects the texts in one static array and returns a view of it, for preparing glyphs. The named
 * constants come first; the literals after them pack together pieces of messages built elsewhere,
 * where only the characters matter, not the wording or order. A constant added to the header
 * counts here only once it is listed.
 */
#include "ui/texts.hpp"

#include <array>

namespace ui::texts {

std::span<const std::string_view> all() {
    // Static, because the returned span only points at the array, which must outlive the call.
    static constexpr std::array kAll{
        kTitle,
        kCurrentVersion,
        kQueryingRelease,
        kReleaseUnavailable,
        kInstall,
        kHintWaitRelease,
        kHintNoTarget,
        kHintQuitSketchUp,
        kFinish,
        kInstallAgain,
        kRunningWarning,
        kRecheck,
        kTargetTitle,
        kNoSketchUp,
        kNoSketchUpHint,
        kSketchUpYear,
        kManualDir,
        kRemove,
        kPickFolder,
        kPickFolderTitle,
        kInstallDone,
        kResultBullet,
        kNextStep,
        kFirstLogin,
        kOpenPlugins,
        kOpenHelp,
        kRetry,
        kInstallFailed,
        // Status lines of detected versions.
        std::string_view{"已安装 Korva 未安装 Korva（未找到 SketchUp 主程序，仅发现用户目录）"},
        // Progress and result lines of an install run.
        std::string_view{"准备下载… 正在下载 Korva 正在校验安装包完整性… 正在安装到 "
                         "全新安装 由 升级到 ：，写入 个文件"},
        // The common words of failure messages.
        std::string_view{"安装包大小不对：收到 字节，服务器声明 字节。下载可能被中断，请重试。"
                         "安装包校验失败，已丢弃。服务器声明 实际下载得到：若反复失败请联系我们。"
                         "无法写入临时文件 无法创建临时目录"},
    };
    return kAll;
}

}  // namespace ui::texts
