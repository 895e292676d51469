#include "install/install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "install/replacement.hpp"

namespace install {

namespace {

// A few rounds are enough: each one lost means another installation took the lock and let it go
// again in between.
constexpr int kMostTries = 8;

}  // namespace

std::expected<FolderLock, int> FolderLock::take(const std::filesystem::path& plugins_dir) {
    const std::filesystem::path file = plugins_dir / kLockName;
    int error = EWOULDBLOCK;
    for (int attempt = 0; attempt < kMostTries; ++attempt) {
        // Never a link: a link planted under the lock's name must not make us create or lock a
        // file elsewhere.
        files::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            return std::unexpected(errno);
        }
        int result;
        do {
            result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            return std::unexpected(errno);  // EWOULDBLOCK: held by another installation
        }
        // The holder before us removes the file as it lets go: a lock on a file that no longer
        // has the name locks nothing, so look again.
        struct stat held;
        struct stat named;
        if (::fstat(fd.get(), &held) != 0) {
            return std::unexpected(errno);
        }
        if (::lstat(file.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            return FolderLock(std::move(fd), file);
        }
        error = EWOULDBLOCK;
    }
    return std::unexpected(error);
}

bool FolderLock::unwritable(int error) {
    return error == EROFS || error == EACCES || error == EPERM || error == ENOENT ||
           error == ENOTDIR;
}

FolderLock::~FolderLock() {
    if (fd_.valid()) {
        (void)::unlink(file_.c_str());  // still locked: nobody else can have taken this file
    }
}

bool finish_interrupted(const std::filesystem::path& plugins_dir) {
    struct stat st;
    if (::lstat((plugins_dir / kUpgradingName).c_str(), &st) != 0 &&
        ::lstat((plugins_dir / kUpgradedName).c_str(), &st) != 0) {
        return false;  // the usual case: nothing to do, and no lock file made in folders never used
    }
    if (const auto lock = FolderLock::take(plugins_dir)) {
        (void)recover_leftovers(plugins_dir);
    }
    return true;
}

}  // namespace install
