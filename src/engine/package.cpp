// The package step of an install run: the download into the private working folder with its
// size and digest checks, or the check of a package copied by hand.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/text.hpp"
#include "engine/internal/package.hpp"
#include "engine/run.hpp"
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

// The package whose digest (when one was asked for) matched, once it also reads as a ZIP archive:
// a file that is none is refused here, once, before any folder is touched.
std::expected<CheckedPackage, PackageFailure> checked(files::UniqueFd fd,
                                                      const std::filesystem::path& file,
                                                      bool downloaded) {
    if (auto failure = install::check_opens_as_zip(fd.get())) {
        return std::unexpected(PackageFailure{std::move(*failure), FailureKind::package_check});
    }
    return CheckedPackage{std::move(fd), file, downloaded};
}

}  // namespace

std::expected<CheckedPackage, PackageFailure> fetch_package(const Release& release,
                                                            const MsgSender& sender,
                                                            const net::Endpoint& endpoint,
                                                            const std::filesystem::path& temp_root,
                                                            std::stop_token stop) {
    const std::filesystem::path work_dir = temp_root / "korva-installer";
    if (auto failure = make_private_folder(work_dir)) {
        return std::unexpected(PackageFailure{std::move(*failure)});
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
            return std::unexpected(
                PackageFailure{std::move(received.error()), FailureKind::network});
        }
        if (*received != release.size) {
            remove_quietly(package);
            return std::unexpected(PackageFailure{words::size_mismatch(*received, release.size),
                                                  FailureKind::package_check});
        }

        report(sender, install_progress::verifying());
        // Opened once: the digest is taken through this descriptor and every folder is
        // installed from it.
        files::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) {
            return std::unexpected(PackageFailure{
                words::package_unreadable(text::shown_path(package), text::os_error(errno))});
        }
        auto digest = install::sha256_open_file(fd.get());
        if (!digest) {
            return std::unexpected(PackageFailure{std::move(digest.error())});
        }
        if (*digest == release.sha256) {
            return checked(std::move(fd), package, true);
        }
        remove_quietly(package);
        if (!std::exchange(kept_whole, false)) {
            return std::unexpected(PackageFailure{words::digest_mismatch(release.sha256, *digest),
                                                  FailureKind::package_check});
        }
        report(sender, install_progress::start_download(release));
    }
}

std::expected<CheckedPackage, PackageFailure> open_local_package(
    const std::filesystem::path& file, const std::optional<std::string>& sha256,
    const MsgSender& sender) {
    files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return std::unexpected(PackageFailure{
            words::package_unreadable(text::display_path(file), text::os_error(errno))});
    }
    if (sha256) {
        report(sender, install_progress::verifying());
        auto digest = install::sha256_open_file(fd.get());
        if (!digest) {
            return std::unexpected(PackageFailure{std::move(digest.error())});
        }
        if (*digest != *sha256) {
            return std::unexpected(PackageFailure{
                words::local_digest_mismatch(text::display_path(file), *sha256, *digest),
                FailureKind::package_check});
        }
    }
    return checked(std::move(fd), file, false);
}

}  // namespace engine
