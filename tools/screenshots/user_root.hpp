#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The pictures show a home folder where a user's would be, not the build folder's sandbox: the
// work runs in a private mount namespace whose root shows the real one plus kUserHome.
namespace screenshots {

inline constexpr const char* kUserHome = "/Users/demo";

// Runs `work` in a child process that sees the real file system plus an empty folder kUserHome,
// made in its own mount namespace. Outside it nothing changes but an empty folder in the
// temporary folder while it runs, removed afterwards even when the child crashes. Returns the
// exit status of `work`; nothing when the namespace cannot be made (not root, or the right to
// mount is missing), with the reason in `why_not`. Call it before any thread is started.
std::optional<int> run_in_private_root(const std::function<int()>& work, std::string& why_not);

// Within that root: shows `home` at kUserHome until the object goes.
class UserHome {
  public:
    explicit UserHome(const std::filesystem::path& home);
    ~UserHome();
    UserHome(const UserHome&) = delete;
    UserHome& operator=(const UserHome&) = delete;

    bool shown() const { return error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    std::string error_;
};

}  // namespace screenshots
