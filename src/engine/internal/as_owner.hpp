// Work in another account's Plugins folder done as that account.
#pragma once

#include <filesystem>

namespace engine {

// While it lives, the calling thread reaches the file system with the ids of the owner of the
// Plugins folder (of its nearest existing parent when it is new), when the program runs as root
// and the owner is someone else; otherwise it does nothing.
//
// Why the ids and not a chown of each name afterwards: every name the installation makes (the
// staging folder, the journal, the lock file, the files and folders it unpacks, a new Plugins
// folder) is then the account's from its first moment, with the modes it gets anyway, and a run
// cut off half way leaves nothing of root's that the account could not later finish, upgrade or
// remove as itself. Permission checks are the account's too, so root cannot write where the
// account could not. The ids are the thread's own (setfsuid/setfsgid on Linux,
// pthread_setugid_np on macOS), so other threads of the program are untouched.
class AsOwner {
  public:
    explicit AsOwner(const std::filesystem::path& plugins_dir);
    ~AsOwner();
    AsOwner(const AsOwner&) = delete;
    AsOwner& operator=(const AsOwner&) = delete;

  private:
    bool switched_ = false;
};

}  // namespace engine
