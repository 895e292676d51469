#include "app/install_run.hpp"

#include <system_error>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "install/install.hpp"

namespace {

void report(const MsgSender& sender, std::string text, float fraction) {
    sender.send(Progress{std::move(text), fraction});  // a closed window is no reason to stop
}

void remove_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

std::string result_line(const install::InstallOutcome& outcome, const std::string& version) {
    const std::string what = outcome.previous_version
                                 ? "由 " + *outcome.previous_version + " 升级到 " + version
                                 : "全新安装 " + version;
    return text::display_path(outcome.plugins_dir) + "：" + what + "，写入 " +
           std::to_string(outcome.files_written) + " 个文件";
}

}  // namespace

std::expected<std::vector<std::string>, std::string> run_install(
    const Release& release, const std::vector<std::filesystem::path>& destinations,
    const std::vector<std::optional<std::string>>& previous_versions, const MsgSender& sender,
    const api::Endpoint& endpoint, const std::filesystem::path& temp_root) {
    const std::filesystem::path work_dir = temp_root / "korva-installer";
    std::error_code error;
    std::filesystem::create_directories(work_dir, error);
    if (error) {
        return std::unexpected("无法创建临时目录：" + text::error_text(error));
    }

    // Only the last name of file_name counts, so the package always lands inside work_dir.
    std::filesystem::path package = work_dir;
    if (auto name = paths::last_name(release.file_name)) {
        package /= *name;
    }

    report(sender, "正在下载 Korva " + release.version + "…", 0.0f);
    const api::ProgressContext progress{release.size != 0 ? release.size : 1, release, sender};
    auto received = api::download(release.download_url, package, progress, endpoint);
    if (!received) {
        return std::unexpected(std::move(received.error()));
    }
    if (*received != release.size) {
        remove_quietly(package);
        return std::unexpected("安装包大小不对：收到 " + std::to_string(*received) +
                               " 字节，服务器声明 " + std::to_string(release.size) +
                               " 字节。下载可能被中断，请重试。");
    }

    report(sender, "正在校验安装包完整性…", 0.85f);
    auto digest = install::sha256_file(package);
    if (!digest) {
        return std::unexpected(std::move(digest.error()));
    }
    if (*digest != release.sha256) {
        remove_quietly(package);
        return std::unexpected("安装包校验失败，已丢弃。\n服务器声明 sha256：" + release.sha256 +
                               "\n实际下载得到：  " + *digest + "\n请重试；若反复失败请联系我们。");
    }

    std::vector<std::string> lines;
    const std::size_t n = destinations.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::optional<std::string> previous;
        if (i < previous_versions.size()) {
            previous = previous_versions[i];
        }
        const float fraction = (static_cast<float>(i) / static_cast<float>(n)) * 0.15f + 0.85f;
        report(sender, "正在安装到 " + text::display_path(destinations[i]) + "…", fraction);
        auto outcome = install::install_rbz(package, destinations[i], std::move(previous));
        if (!outcome) {
            return std::unexpected(std::move(outcome.error()));
        }
        lines.push_back(result_line(*outcome, release.version));
    }

    remove_quietly(package);
    return lines;
}
