// The calling thread's file-system ids set to a Plugins folder's owner and back.
#include "engine/internal/as_owner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#ifdef __APPLE__
#include <pthread.h>
#include <sys/kauth.h>
#else
#include <sys/fsuid.h>
#endif

#include <optional>

#include "base/files.hpp"
#include "base/paths.hpp"

namespace engine {
namespace {

// The owner of the folder, or of its nearest parent that exists.
std::optional<struct stat> owner_of(const std::filesystem::path& folder) {
    const auto existing = paths::nearest_existing(folder);
    struct stat st {};
    if (!existing || ::stat(existing->c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st;
}

}  // namespace

AsOwner::AsOwner(const std::filesystem::path& plugins_dir) {
    if (::geteuid() != 0) {
        return;
    }
    const auto owner = owner_of(plugins_dir);
    if (!owner || owner->st_uid == 0) {
        return;
    }
#ifdef __APPLE__
    switched_ = ::pthread_setugid_np(owner->st_uid, owner->st_gid) == 0;
#else
    ::setfsgid(owner->st_gid);
    ::setfsuid(owner->st_uid);
    switched_ = true;
#endif
    if (switched_) {
        files::set_maker_uid(owner->st_uid);
    }
}

AsOwner::~AsOwner() {
    if (!switched_) {
        return;
    }
    files::set_maker_uid(std::nullopt);
#ifdef __APPLE__
    ::pthread_setugid_np(KAUTH_UID_NONE, KAUTH_GID_NONE);
#else
    ::setfsuid(0);
    ::setfsgid(0);
#endif
}

}  // namespace engine
