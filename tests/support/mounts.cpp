/*
 * Gives tests real mounts that stay inside the process. The namespace has to be set up first,
 * since a TmpfsMount mounts in whichever namespace the process is in.
 */
#include "support/mounts.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace testing_support {

std::optional<std::string> private_mounts_unavailable() {
    // A static initialiser, so the attempt is made once and later calls get the same answer,
    // failure included.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (::unshare(CLONE_NEWNS) != 0) {
            return std::string("no mount namespace of our own: ") + std::strerror(errno);
        }
        // Without this, mounts would still travel to the namespace we came from.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("mounts cannot be made private: ") + std::strerror(errno);
        }
        return std::nullopt;
    }();
    return reason;
}

TmpfsMount::TmpfsMount(const std::filesystem::path& where, const std::string& options)
    : where_(where), options_(options) {
    std::filesystem::create_directories(where_);
    mounted_ =
        ::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options_.c_str()) == 0;
}

TmpfsMount::~TmpfsMount() {
    if (mounted_) {
        ::umount2(where_.c_str(), MNT_DETACH);
    }
}

bool TmpfsMount::make_read_only() {
    // A remount replaces the flags, so the original ones are repeated beside MS_RDONLY.
    return mounted_ &&
           ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                   options_.c_str()) == 0;
}

}  // namespace testing_support
