// The lock that makes installations into one Plugins folder take turns.
#include "install/install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.hpp"
#include "install/internal/staging.hpp"
#include "words/words.hpp"

namespace install {

namespace {

// A few rounds are enough: each one lost means another installation took the lock and let it go
// again in between.
constexpr int kMostTries = 8;

// Never a link (a link planted under the lock's name must not make us create or lock a file
// elsewhere), and never blocking on a pipe planted there.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The lock file, opened: for writing, or where another account made it (or it was left
// read-only) for reading, which is all a lock needs.
std::expected<files::UniqueFd, int> open_lock_file(int dir) {
    files::UniqueFd fd(::openat(dir, kLockName, O_RDWR | O_CREAT | kOpenFlags, 0666));
    if (fd.valid()) {
        return fd;
    }
    const int error = errno;
    if (error == ELOOP || error == EISDIR) {
        return std::unexpected(FolderLock::kNotAFile);
    }
    if (error != EACCES && error != EPERM) {
        return std::unexpected(error);
    }
    fd.reset(::openat(dir, kLockName, O_RDONLY | kOpenFlags));
    if (!fd.valid()) {
        // No file to read either: it could not be made, as the folder cannot be written.
        return std::unexpected(errno == ENOENT  ? error
                               : errno == ELOOP ? FolderLock::kNotAFile
                                                : errno);
    }
    return fd;
}

}  // namespace

std::expected<FolderLock, int> FolderLock::take(int plugins_fd) {
    files::UniqueFd dir(::fcntl(plugins_fd, F_DUPFD_CLOEXEC, 0));
    if (!dir.valid()) {
        return std::unexpected(errno);
    }
    for (int attempt = 0; attempt < kMostTries; ++attempt) {
        auto fd = open_lock_file(dir.get());
        if (!fd) {
            return std::unexpected(fd.error());
        }
        struct stat held;
        if (::fstat(fd->get(), &held) != 0) {
            return std::unexpected(errno);
        }
        if (!S_ISREG(held.st_mode)) {
            return std::unexpected(kNotAFile);
        }
        int result;
        do {
            result = ::flock(fd->get(), LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            return std::unexpected(errno);  // EWOULDBLOCK: held by another installation
        }
        // The holder before us removes the file as it lets go: a lock on a file that no longer
        // has the name locks nothing, so look again.
        struct stat named;
        if (::fstatat(dir.get(), kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            return FolderLock(std::move(*fd), std::move(dir));
        }
    }
    return std::unexpected(EWOULDBLOCK);
}

bool FolderLock::unwritable(int error) {
    return error == EROFS || error == EACCES || error == EPERM || error == ENOENT ||
           error == ENOTDIR;
}

FolderLock::~FolderLock() {
    if (!fd_.valid()) {
        return;
    }
    // Still locked, so no other installation can have taken this file; removed only while the
    // name is still this file.
    struct stat held;
    struct stat named;
    if (::fstat(fd_.get(), &held) == 0 &&
        ::fstatat(dir_.get(), kLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        (void)::unlinkat(dir_.get(), kLockName, 0);
    }
}

std::string lock_failure(const std::filesystem::path& plugins_dir, int error) {
    const std::string shown = text::shown_path(plugins_dir);
    if (error == FolderLock::kNotAFile) {
        return words::lock_not_a_file(shown, text::shown_path(plugins_dir / kLockName));
    }
    return error == EWOULDBLOCK ? words::folder_busy(shown)
                                : words::folder_lock_failed(shown, text::os_error(error));
}

bool has_leftovers(int plugins_fd) {
    struct stat st;
    // A lock file counts: a killed run cannot remove its own, and taking it over removes it.
    for (const char* name : {kWorkName, kLockName, kUpgradingName, kUpgradedName}) {
        if (::fstatat(plugins_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            return true;
        }
    }
    return false;
}

bool finish_interrupted(const std::filesystem::path& plugins_dir) {
    const files::UniqueFd dir(::open(plugins_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || !has_leftovers(dir.get())) {
        return false;  // the usual case: nothing to do, and no lock file made in folders never used
    }
    // Never without the lock: another installation's work folder is its own business.
    if (const auto lock = FolderLock::take(dir.get())) {
        (void)recover_at(dir.get());
    }
    return true;
}

}  // namespace install
