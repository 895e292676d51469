#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "base/files.hpp"

namespace install {

// Names in the Plugins folder that belong to this installer. They start with a dot and do not end
// in ".rb", so SketchUp never loads them. The name says the state: while "upgrading" exists the
// new version is incomplete and the old one inside it is the one to keep; once renamed to
// "upgraded" the new version is complete and the old one inside is only waiting to be deleted.
inline constexpr const char* kUpgradingName = ".Korva-upgrading";
inline constexpr const char* kUpgradedName = ".Korva-upgraded";
// The file whose lock makes installations into one Plugins folder take turns.
inline constexpr const char* kLockName = ".Korva-lock";

// What install_rbz did in one Plugins folder.
struct InstallOutcome {
    std::filesystem::path plugins_dir;
    std::optional<std::string> previous_version;
    std::uint64_t files_written = 0;  // regular files only
};

// SHA-256 of a file as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& file);
// The same of a file already open, read from its start.
std::expected<std::string, std::string> sha256_open_file(int fd);

// Checks the package, replaces the old Korva folder and entry file, and unpacks every entry. The
// old installation is kept until the new one is complete: on failure it is back in place and what
// this call created is gone. A stop requested through `stop` ends the call as such a failure,
// with the message words::kInstallCancelled.
std::expected<InstallOutcome, std::string> install_rbz(const std::filesystem::path& package,
                                                       const std::filesystem::path& plugins_dir,
                                                       std::optional<std::string> previous_version,
                                                       std::stop_token stop = {});
// The same from a package file already open (read from it, never by name), so that a package
// whose digest was checked through the descriptor is the one installed.
std::expected<InstallOutcome, std::string> install_rbz(int package_fd,
                                                       const std::filesystem::path& plugins_dir,
                                                       std::optional<std::string> previous_version,
                                                       std::stop_token stop = {});

// Removes a folder with everything beneath it; 0 or the error number. A symbolic link, at the top
// or inside, is removed itself and never followed; anything else at the top that is not a folder
// gives ENOTDIR.
int remove_tree(const std::filesystem::path& dir);

// Installations into one Plugins folder take turns: each holds an exclusive lock on a hidden file
// in the folder for as long as it changes the folder, and a second one is refused at once instead
// of waiting. The lock goes with the descriptor, so a process that dies releases it. The file is
// removed again when the lock is let go, so a folder keeps no trace of an installation.
class FolderLock {
  public:
    // The folder must exist. EWOULDBLOCK when another installation holds the lock; otherwise
    // the error number of the failed call.
    static std::expected<FolderLock, int> take(const std::filesystem::path& plugins_dir);

    // Where no lock file can be made because the folder cannot be written at all (a read-only
    // file system, no permission, no folder there), no installation can change it either: the
    // work goes on without the lock, and the step that changes the folder reports the reason.
    static bool unwritable(int error);

    FolderLock(FolderLock&&) noexcept = default;
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock();

  private:
    FolderLock(files::UniqueFd fd, std::filesystem::path file)
        : fd_(std::move(fd)), file_(std::move(file)) {}
    files::UniqueFd fd_;
    std::filesystem::path file_;
};

// Finishes or undoes what an installation that was cut off (killed, power lost) left in the
// folder: a complete new version is kept, an incomplete one removed and the old one brought back.
// The caller holds the folder's lock. 0 or the error number.
int recover_leftovers(const std::filesystem::path& plugins_dir);

// recover_leftovers at start, for a folder the program found: under the folder's lock, and only
// when something was left; true when it was. A folder another installation holds is left to it;
// a failure is left for the next installation into the folder, which reports it.
bool finish_interrupted(const std::filesystem::path& plugins_dir);

}  // namespace install
