/*
 * Carries out an installation from download to extracted folders and turns what happened into
 * lines for the window. run_install first has fetch_package produce a package whose size and
 * digest match the release, then passes it to install_package, which works through the
 * destinations one after another and records an outcome for each one it finishes or fails.
 * Progress goes out through the sender along the way, while failures travel back as values in
 * std::expected. The stop token is polled between steps, and a cancelled run is told apart from a
 * failed one by asking the token again after a step returns.
 */
#include "app/install_run.hpp"

#include <algorithm>
#include <system_error>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "detect/detect.hpp"
#include "install/install.hpp"
#include "words/cli_words.hpp"
#include "words/words.hpp"

namespace {

using install_progress::kDownloadShare;
constexpr float kVerified = 0.85f;
constexpr float kInstallShare = 0.15f;  // 1 - kVerified, written out so the sum is exact

void report(const MsgSender& sender, Progress progress) {
    sender.send(std::move(progress));  // a closed window is no reason to stop
}

// The error_code overload does not throw on a file system error, so a failed clean-up cannot
// replace the result the caller is about to return.
void remove_quietly(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

std::string result_line(const install::InstallOutcome& outcome, const std::string& version) {
    return words::result_line(text::display_path(outcome.plugins_dir), outcome.previous_version,
                              version, outcome.files_written);
}

}  // namespace

namespace install_progress {

Progress start_download(const Release& release) {
    return Progress{words::downloading(release.version), 0.0f};
}

Progress downloading(const Release& release, std::uint64_t bytes_done) {
    // A release that declares no size still shows a sensible line and never divides by zero.
    const std::uint64_t total = release.size != 0 ? release.size : 1;
    // The clamp keeps the bar inside the download's share when more bytes arrive than the release
    // declares. With a size of 0 the total becomes 1, so 500 bytes give min(500, 1) = 1 and the
    // bar stands at the full kDownloadShare.
    const float fraction =
        std::min(static_cast<float>(bytes_done) / static_cast<float>(total), 1.0f) * kDownloadShare;
    return Progress{words::downloading_bytes(release.version, bytes_done, total), fraction};
}

Progress verifying() {
    return Progress{std::string(words::kVerifying), kVerified};
}

Progress installing(const std::filesystem::path& plugins_dir, std::size_t index,
                    std::size_t count) {
    // The fraction counts the folders before this one: with 4 folders, index 2 gives 2/4 * 0.15 +
    // 0.85 = 0.925. The count must not be 0, which install_package ensures by calling this only
    // inside its loop.
    const float fraction =
        (static_cast<float>(index) / static_cast<float>(count)) * kInstallShare + kVerified;
    return Progress{words::installing_into(text::display_path(plugins_dir)), fraction};
}

}  // namespace install_progress

std::vector<SketchUpInstall> detect_sketchup_recovered(const detect::Roots& roots) {
    auto found = detect::detect_sketchup(roots);
    bool left = false;
    for (const auto& sketchup : found) {
        // The call stands left of the || on purpose: the other way round, the first true would
        // short-circuit and the remaining folders would never be recovered.
        left = install::finish_interrupted(sketchup.plugins_dir) || left;
    }
    // A recovery can change what a Plugins folder holds, so the first scan's results are then out
    // of date and the scan is repeated.
    return left ? detect::detect_sketchup(roots) : found;
}

std::expected<std::filesystem::path, std::string> fetch_package(
    const Release& release, const MsgSender& sender, const api::Endpoint& endpoint,
    const std::filesystem::path& temp_root) {
    const std::filesystem::path work_dir = temp_root / "korva-installer";
    std::error_code error;
    std::filesystem::create_directories(work_dir, error);
    if (error) {
        return std::unexpected(words::temp_dir_failed(text::error_text(error)));
    }

    // Only the last name of file_name counts, so the package always lands inside work_dir.
    std::filesystem::path package = work_dir;
    if (auto name = paths::last_name(release.file_name)) {
        package /= *name;
    }

    report(sender, install_progress::start_download(release));
    const api::ProgressFn on_progress = [&](std::uint64_t done) {
        report(sender, install_progress::downloading(release, done));
    };
    auto received = api::download(release.download_url, package, on_progress, endpoint);
    if (!received) {
        return std::unexpected(std::move(received.error()));
    }
    // The size is compared before the file is hashed, so a package of the wrong length is refused
    // without reading it again. A mismatch here or in the digest deletes the package, while a
    // failed download or hash leaves whatever is on the disk.
    if (*received != release.size) {
        remove_quietly(package);
        return std::unexpected(words::size_mismatch(*received, release.size));
    }

    report(sender, install_progress::verifying());
    auto digest = install::sha256_file(package);
    if (!digest) {
        return std::unexpected(std::move(digest.error()));
    }
    if (*digest != release.sha256) {
        remove_quietly(package);
        return std::unexpected(words::digest_mismatch(release.sha256, *digest));
    }
    return package;
}

std::vector<DestinationOutcome> install_package(
    const std::filesystem::path& package, const std::optional<std::string>& version,
    const std::vector<std::filesystem::path>& destinations,
    const std::vector<std::optional<std::string>>& previous_versions, const MsgSender& sender,
    OnFailure on_failure, std::stop_token stop) {
    std::vector<DestinationOutcome> outcomes;
    const std::size_t n = destinations.size();
    for (std::size_t i = 0; i < n && !stop.stop_requested(); ++i) {
        std::optional<std::string> previous;
        // The list of previous versions may be shorter than the destinations; a folder without an
        // entry is installed with no previous version.
        if (i < previous_versions.size()) {
            previous = previous_versions[i];
        }
        report(sender, install_progress::installing(destinations[i], i, n));
        auto outcome = install::install_rbz(package, destinations[i], std::move(previous), stop);
        if (!outcome) {
            // An install that fails after a stop was requested counts as the cancel and adds no
            // outcome, which leaves the list shorter than the destinations. run_install relies on
            // that. An install that still succeeds is recorded, and the loop condition then ends
            // the run.
            if (stop.stop_requested()) {
                break;  // rolled back: the folder holds what it held before
            }
            outcomes.emplace_back(std::unexpected(std::move(outcome.error())));
            if (on_failure == OnFailure::stop) {
                break;
            }
            continue;
        }
        // Without a version from the caller, it is read back from the folder just written, so this
        // has to come after the install.
        const std::string installed = version ? *version
                                              : detect::installed_version(outcome->plugins_dir)
                                                    .value_or(std::string(words::kUnknownVersion));
        outcomes.emplace_back(result_line(*outcome, installed));
    }
    return outcomes;
}

std::size_t folders_done(const std::vector<DestinationOutcome>& outcomes) {
    return static_cast<std::size_t>(
        std::ranges::count_if(outcomes, [](const auto& outcome) { return outcome.has_value(); }));
}

std::expected<std::vector<std::string>, RunFailure> run_install(
    const Release& release, const std::vector<std::filesystem::path>& destinations,
    const std::vector<std::optional<std::string>>& previous_versions, const MsgSender& sender,
    const api::Endpoint& endpoint, const std::filesystem::path& temp_root, std::stop_token stop) {
    auto package = fetch_package(release, sender, endpoint, temp_root);
    // The token is asked before the package is looked at, so a cancelled run reports the cancel
    // whether the fetch succeeded or failed.
    if (stop.stop_requested()) {
        // A partial package stays for the next run.
        return std::unexpected(RunFailure{words::install_cancelled(0), {}, true});
    }
    if (!package) {
        return std::unexpected(RunFailure{std::move(package.error()), {}});
    }
    auto outcomes = install_package(*package, release.version, destinations, previous_versions,
                                    sender, OnFailure::stop, stop);
    // Both conditions are needed: a stop that arrives after the last folder has its outcome
    // changes nothing, and the run ends as usual. If the second of three folders is rolled back,
    // one outcome remains and the notice is built for 1 folder.
    if (outcomes.size() < destinations.size() && stop.stop_requested()) {
        std::vector<std::string> done;
        for (auto& outcome : outcomes) {
            done.push_back(std::move(*outcome));  // with OnFailure::stop all tried ones succeeded
        }
        // Braced initialisers are evaluated left to right, so done.size() is read before done is
        // moved from. Keep this order.
        return std::unexpected(
            RunFailure{words::install_cancelled(done.size()), std::move(done), true});
    }
    std::vector<std::string> lines;
    for (auto& outcome : outcomes) {
        if (!outcome) {
            // The package is kept, as after any failure; the folders done so far are reported.
            return std::unexpected(RunFailure{std::move(outcome.error()), std::move(lines)});
        }
        lines.push_back(std::move(*outcome));
    }
    remove_quietly(*package);
    return lines;
}
