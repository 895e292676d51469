#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testing_support {

// Moves this process into a mount namespace of its own, once, so that the mounts a test makes are
// seen by nothing else and vanish with the process however it ends. The reason when the system
// does not allow it (not root, or a container without the right); nothing when it worked.
std::optional<std::string> private_mounts_unavailable();

// A small memory file system mounted over a folder for one scope.
class TmpfsMount {
  public:
    // `options` as for mount(8), e.g. "size=1m"; the folder is created when missing.
    TmpfsMount(const std::filesystem::path& where, const std::string& options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return mounted_; }
    // Makes it read-only from now on; false when the system refuses.
    bool make_read_only();

  private:
    std::filesystem::path where_;
    std::string options_;
    bool mounted_ = false;
};

}  // namespace testing_support
