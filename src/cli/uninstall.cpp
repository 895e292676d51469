#include "cli/uninstall.hpp"

#include "install/install.hpp"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.hpp"
#include "words/cli_words.hpp"
#include "words/words.hpp"

namespace cli {
namespace {

// 0 when the entry is gone or was never there; the error number otherwise.
int remove_entry(const std::filesystem::path& path, bool& removed) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    const int error = S_ISDIR(status.st_mode) ? install::remove_tree(path)
                                              : (::unlink(path.c_str()) == 0 ? 0 : errno);
    removed = error == 0;
    return error;
}

}  // namespace

std::expected<std::string, std::string> uninstall_korva(const std::filesystem::path& plugins_dir) {
    const std::string shown = text::display_path(plugins_dir);
    struct stat status;
    if (::lstat(plugins_dir.c_str(), &status) != 0 && errno == ENOENT) {
        return words::nothing_to_remove(shown);  // no lock file made where nothing is
    }
    // Not while an installation changes the folder, and not over what a cut-off one left: that
    // is finished or undone first, so the names removed below are the whole of one version.
    const auto lock = install::FolderLock::take(plugins_dir);
    if (!lock && !install::FolderLock::unwritable(lock.error())) {
        return std::unexpected(
            lock.error() == EWOULDBLOCK
                ? words::folder_busy(shown)
                : words::folder_lock_failed(shown, text::os_error(lock.error())));
    }
    if (const int error = install::recover_leftovers(plugins_dir); error != 0) {
        return std::unexpected(
            words::remove_failed(shown, text::display_path(plugins_dir / install::kUpgradingName),
                                 text::os_error(error)));
    }
    std::string listed;
    for (const char* name : {"Korva", "Korva.rb"}) {
        const std::filesystem::path path = plugins_dir / name;
        bool removed = false;
        if (const int error = remove_entry(path, removed); error != 0) {
            return std::unexpected(
                words::remove_failed(shown, text::display_path(path), text::os_error(error)));
        }
        if (removed) {
            listed += (listed.empty() ? "" : "、") + std::string(name);
        }
    }
    return listed.empty() ? words::nothing_to_remove(shown) : words::removed(shown, listed);
}

}  // namespace cli
