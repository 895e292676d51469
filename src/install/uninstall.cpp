// Removing Korva from a Plugins folder: the folder and the entry file, under the folder's lock,
// each removed relative to the folder's descriptor without following a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/text.hpp"
#include "install/install.hpp"
#include "install/internal/file_steps.hpp"
#include "install/internal/staging.hpp"
#include "words/cli_words.hpp"
#include "words/words.hpp"

namespace install {

std::expected<Uninstalled, std::string> uninstall_korva(const std::filesystem::path& plugins_dir) {
    const std::string shown = text::shown_path(plugins_dir);
    const files::UniqueFd dir(::open(plugins_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        if (errno == ENOENT) {
            return Uninstalled{words::nothing_to_remove(shown)};  // no lock file where nothing is
        }
        return std::unexpected(words::remove_failed(
            shown, text::shown_path(plugins_dir / kFolderName), text::os_error(errno)));
    }
    // Not while an installation changes the folder, and not over what a cut-off one left: that
    // is finished or undone first, so the names removed below are the whole of one version.
    const auto lock = FolderLock::take(dir.get());
    if (!lock && (lock.error() == FolderLock::kNotAFile || !FolderLock::unwritable(lock.error()))) {
        return std::unexpected(lock_failure(plugins_dir, lock.error()));
    }
    if (lock) {
        if (const int error = recover_at(dir.get()); error == kJournalDamaged) {
            return std::unexpected(journal_damaged(plugins_dir));
        } else if (error != 0) {
            return std::unexpected(words::remove_failed(
                shown, text::shown_path(plugins_dir / kWorkName), text::os_error(error)));
        }
    }
    std::string listed;
    for (const char* name : {kFolderName, kEntryFileName}) {
        struct stat st;
        if (::fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;
            }
        } else if (const int error = remove_entry_at(dir.get(), name); error == 0) {
            listed += (listed.empty() ? "" : "、") + std::string(name);
            continue;
        } else {
            errno = error;
        }
        return std::unexpected(words::remove_failed(shown, text::shown_path(plugins_dir / name),
                                                    text::os_error(errno)));
    }
    if (listed.empty()) {
        return Uninstalled{words::nothing_to_remove(shown)};
    }
    return Uninstalled{words::removed(shown, listed), true};
}

}  // namespace install
