// Installing and removing Korva in a Plugins folder: the package's digest, the staged
// installation, the uninstall and the folder's lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/files.hpp"
#include "base/plugin_names.hpp"

namespace install {

// Names in the Plugins folder that belong to this installer. They start with a dot and do not end
// in ".rb", so SketchUp never loads them. The work folder holds an installation while it is being
// written and, during its commit, the journal and the version it replaces.
inline constexpr const char* kWorkName = ".Korva-install";
// The plug-in's own names at the top of the Plugins folder: its folder and its entry file.
inline constexpr const char* kFolderName = plugin_names::kFolder;
inline constexpr const char* kEntryFileName = plugin_names::kEntryFile;
// The file whose lock makes installations into one Plugins folder take turns.
inline constexpr const char* kLockName = ".Korva-lock";
// The hidden folders of the installer's earlier design, which a start still finishes: while
// "upgrading" existed the new version was incomplete and the old one inside it was the one to
// keep; once renamed to "upgraded" the new version was complete.
inline constexpr const char* kUpgradingName = ".Korva-upgrading";
inline constexpr const char* kUpgradedName = ".Korva-upgraded";

// For tests of races with another account: when set, called at each phase of an installation
// with its name: "staging" (the staging folder is made and empty), "written" (every entry is
// staged), "placing" (the journal is written; the renames come next) and "placed" (the new
// version is in place; the old one is deleted next). Never set in the programs.
inline std::function<void(std::string_view phase)> phase_seam;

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

// Whether the open package reads as a ZIP archive: nothing when it does, else the message
// install_rbz would give for it in every folder (words::not_rbz), so that a run can refuse it once
// before any folder.
std::optional<std::string> check_opens_as_zip(int package_fd);

// Checks the package, writes every entry into a hidden staging folder inside the Plugins folder,
// and only once all of it is written and on the storage device puts its top-level names in place
// by renames, taking the old Korva folder and entry file (and any old name the package replaces)
// out of sight in the same steps. On failure nothing visible has changed. A stop requested
// through `stop` before the renames begin ends the call as such a failure, with the message
// words::kInstallCancelled; one that comes later lets the renames finish.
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

// The same in two steps, so that a run can write the next folder while this one's new version
// is flushed to the device and put in place, and its old version deleted.
class PreparedInstall;
// Checks the package and writes every entry into the staging folder, under the folder's lock,
// which the result holds. A stop requested through `stop` ends it as a failure with the message
// words::kInstallCancelled, with nothing visible changed.
std::expected<PreparedInstall, std::string> prepare_rbz(int package_fd,
                                                        const std::filesystem::path& plugins_dir,
                                                        std::optional<std::string> previous_version,
                                                        std::stop_token stop = {});

class PreparedInstall {
  public:
    PreparedInstall(PreparedInstall&&) noexcept;
    PreparedInstall& operator=(PreparedInstall&&) noexcept;
    // Whatever it still holds goes: an installation never committed is undone, the old version
    // of one committed is deleted, and the lock is let go.
    ~PreparedInstall();

    // Flushes the new version to the storage device and puts it in place by renames. A failure
    // puts everything back (or names where the old version waits). Once called, a stop no longer
    // undoes anything. Called at most once.
    std::expected<InstallOutcome, std::string> commit();

  private:
    struct State;
    explicit PreparedInstall(std::unique_ptr<State> state);
    friend std::expected<PreparedInstall, std::string> prepare_rbz(int,
                                                                   const std::filesystem::path&,
                                                                   std::optional<std::string>,
                                                                   std::stop_token);
    std::unique_ptr<State> state_;
};

// Removes the folder "Korva" and the file "Korva.rb" from a Plugins folder, under the folder's
// lock and after finishing what a cut-off installation left. A symbolic link in either place, or
// inside the folder, is removed itself and never followed. The report line of what was removed,
// or the failure line; nothing else in the folder is touched.
struct Uninstalled {
    std::string line;
    bool any = false;  // something was there to remove
};
std::expected<Uninstalled, std::string> uninstall_korva(const std::filesystem::path& plugins_dir);

// Installations into one Plugins folder take turns: each holds an exclusive lock on a hidden file
// in the folder for as long as it changes the folder, and a second one is refused at once instead
// of waiting. The lock goes with the descriptor, so a process that dies releases it. The file is
// removed again when the lock is let go, so a folder keeps no trace of an installation.
class FolderLock {
  public:
    // The error of a lock name that is not a regular file (a folder, a link, a pipe): refused,
    // since locking it would lock nothing that the next installation looks at.
    static constexpr int kNotAFile = -1;

    // On the open Plugins folder. EWOULDBLOCK when another installation holds the lock,
    // kNotAFile, or the error number of the failed call. A lock file that cannot be opened for
    // writing (another account's, or left read-only) is locked for reading, which is enough.
    static std::expected<FolderLock, int> take(int plugins_fd);

    // Where no lock file can be made because the folder cannot be written at all (a read-only
    // file system, no permission, no folder there), no installation can change it either: the
    // work goes on without the lock, and the step that changes the folder reports the reason.
    static bool unwritable(int error);

    FolderLock(FolderLock&&) noexcept = default;
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock();

  private:
    FolderLock(files::UniqueFd fd, files::UniqueFd dir)
        : fd_(std::move(fd)), dir_(std::move(dir)) {}
    files::UniqueFd fd_;
    files::UniqueFd dir_;  // the Plugins folder, for removing the file as the lock goes
};

// Whether an installation that was cut off left hidden state in the open Plugins folder (a lock
// file too, which only a killed run leaves behind, or a live one holds).
bool has_leftovers(int plugins_fd);

// Finishes or undoes at start what an installation that was cut off (killed, power lost) left
// in a folder the program works with: under the folder's lock, and only
// when something was left; true when it was. A folder another installation holds is left to it;
// a failure is left for the next installation into the folder, which reports it.
bool finish_interrupted(const std::filesystem::path& plugins_dir);

}  // namespace install
