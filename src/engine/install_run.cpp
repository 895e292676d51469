#include "engine/install_run.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "detect/detect.hpp"
#include "install/install.hpp"
#include "words/cli_words.hpp"
#include "words/words.hpp"

namespace engine {

namespace {

void report(const MsgSender& sender, Progress progress) {
    sender.send(std::move(progress));  // a closed window is no reason to stop
}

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
    return Progress{.stage = Progress::Stage::downloading,
                    .version = release.version,
                    .bytes_total = release.size};
}

Progress downloading(const Release& release, std::uint64_t bytes_done) {
    return Progress{.stage = Progress::Stage::downloading,
                    .version = release.version,
                    .bytes_done = bytes_done,
                    .bytes_total = release.size};
}

Progress verifying() {
    return Progress{.stage = Progress::Stage::verifying};
}

Progress installing(const std::filesystem::path& plugins_dir, std::size_t index,
                    std::size_t count) {
    return Progress{.stage = Progress::Stage::installing,
                    .folder = text::display_path(plugins_dir),
                    .folder_index = index,
                    .folder_count = count};
}

}  // namespace install_progress

std::vector<SketchUpInstall> detect_sketchup_recovered(const detect::Roots& roots) {
    auto found = detect::detect_sketchup(roots);
    bool left = false;
    for (const auto& sketchup : found) {
        left = install::finish_interrupted(sketchup.plugins_dir) || left;
    }
    return left ? detect::detect_sketchup(roots) : found;
}

namespace {

// The working folder, private to the user: created with mode 0700, and when it is there already,
// used only if it is a real folder of this user, whose mode is then narrowed to 0700.
std::optional<std::string> make_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    if (error) {
        return words::temp_dir_failed(text::error_text(error));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return words::temp_dir_failed(text::os_error(errno));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        return words::temp_dir_failed(text::os_error(errno));
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return words::temp_dir_failed(words::temp_dir_not_private(text::display_path(folder)));
    }
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        return words::temp_dir_failed(text::os_error(errno));
    }
    return std::nullopt;
}

constexpr std::string_view kPackagePrefix = "korva-";
constexpr std::string_view kPackageSuffix = ".rbz";

// The package's local name, keyed by what the release declares, so that a run for the same
// release finds and continues what an earlier one left. A declared digest that is no digest
// cannot name a file; such a package is never continued.
std::string package_name(const Release& release) {
    const std::string key = text::is_sha256_hex(release.sha256) ? release.sha256 : "unverified";
    return std::string(kPackagePrefix) + key + "-" + std::to_string(release.size) +
           std::string(kPackageSuffix);
}

// Removes the packages that earlier runs left for other releases, and one that cannot be trusted
// to continue.
void discard_other_packages(const std::filesystem::path& folder, const Release& release,
                            const std::filesystem::path& package) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        const bool ours = name.starts_with(kPackagePrefix) && name.ends_with(kPackageSuffix);
        const bool keep = entry.path() == package && text::is_sha256_hex(release.sha256);
        if (ours && !keep) {
            remove_quietly(entry.path());
        }
    }
}

}  // namespace

std::expected<std::filesystem::path, std::string> fetch_package(
    const Release& release, const MsgSender& sender, const net::Endpoint& endpoint,
    const std::filesystem::path& temp_root, std::stop_token stop) {
    const std::filesystem::path work_dir = temp_root / "korva-installer";
    if (auto failure = make_private_folder(work_dir)) {
        return std::unexpected(std::move(*failure));
    }

    // The release's file_name never becomes a path: the name is our own.
    const std::filesystem::path package = work_dir / package_name(release);
    discard_other_packages(work_dir, release, package);

    report(sender, install_progress::start_download(release));
    const net::ProgressFn on_progress = [&](std::uint64_t done) {
        report(sender, install_progress::downloading(release, done));
    };
    // A whole file kept from an earlier run is taken as it is; when it fails the digest, it is
    // discarded and the package downloaded once more before the failure counts.
    std::error_code ignored;
    bool kept_whole = std::filesystem::file_size(package, ignored) == release.size;
    for (;;) {
        auto received =
            net::download(release.download_url, package, release.size, on_progress, endpoint, stop);
        if (!received) {
            return std::unexpected(std::move(received.error()));
        }
        if (*received != release.size) {
            remove_quietly(package);
            return std::unexpected(words::size_mismatch(*received, release.size));
        }

        report(sender, install_progress::verifying());
        auto digest = install::sha256_file(package);
        if (!digest) {
            return std::unexpected(std::move(digest.error()));
        }
        if (*digest == release.sha256) {
            return package;
        }
        remove_quietly(package);
        if (!std::exchange(kept_whole, false)) {
            return std::unexpected(words::digest_mismatch(release.sha256, *digest));
        }
        report(sender, install_progress::start_download(release));
    }
}

std::vector<DestinationOutcome> install_package(
    const PackageFile& package, const std::optional<std::string>& version,
    const std::vector<std::filesystem::path>& destinations,
    const std::vector<std::optional<std::string>>& previous_versions, const MsgSender& sender,
    OnFailure on_failure, std::stop_token stop) {
    std::vector<DestinationOutcome> outcomes;
    const std::size_t n = destinations.size();
    for (std::size_t i = 0; i < n && !stop.stop_requested(); ++i) {
        std::optional<std::string> previous;
        if (i < previous_versions.size()) {
            previous = previous_versions[i];
        }
        report(sender, install_progress::installing(destinations[i], i, n));
        auto outcome = std::visit(
            [&](const auto& file) {
                return install::install_rbz(file, destinations[i], std::move(previous), stop);
            },
            package);
        if (!outcome) {
            if (stop.stop_requested()) {
                break;  // rolled back: the folder holds what it held before
            }
            outcomes.emplace_back(std::unexpected(std::move(outcome.error())));
            if (on_failure == OnFailure::stop) {
                break;
            }
            continue;
        }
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
    const net::Endpoint& endpoint, const std::filesystem::path& temp_root, std::stop_token stop) {
    auto package = fetch_package(release, sender, endpoint, temp_root, stop);
    if (stop.stop_requested()) {
        // A partial package stays for the next run.
        return std::unexpected(RunFailure{words::install_cancelled(0), {}, true});
    }
    if (!package) {
        return std::unexpected(RunFailure{std::move(package.error()), {}});
    }
    auto outcomes = install_package(*package, release.version, destinations, previous_versions,
                                    sender, OnFailure::stop, stop);
    if (outcomes.size() < destinations.size() && stop.stop_requested()) {
        std::vector<std::string> done;
        for (auto& outcome : outcomes) {
            done.push_back(std::move(*outcome));  // with OnFailure::stop all tried ones succeeded
        }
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

}  // namespace engine
