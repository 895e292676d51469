// The folder the install run keeps its private working folder in.
#include <cstdlib>
#include <string>

#ifdef __APPLE__
#include <unistd.h>
#endif

#include "platform/platform.hpp"

namespace platform {
namespace {

// An absolute folder from the environment, or nothing.
std::optional<std::filesystem::path> absolute_variable(const char* name) {
    const char* dir = std::getenv(name);
    if (dir == nullptr || *dir != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(dir);
}

}  // namespace

// Never fails: a folder that does not exist or cannot be written shows up later, when the install
// run tries to create its working folder and reports that with its own message.
std::filesystem::path temp_dir() {
    if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
#ifdef __APPLE__
    // The per-user temporary folder that launchd normally hands over in TMPDIR.
    char buffer[1024];
    const std::size_t length = confstr(_CS_DARWIN_USER_TEMP_DIR, buffer, sizeof buffer);
    if (length > 0 && length <= sizeof buffer) {
        return buffer;
    }
#else
    // Not a name in /tmp that every user shares: the user's cache folder keeps a partly downloaded
    // package on disk across runs (the runtime folder is memory, small, and goes at logout).
    if (auto cache = absolute_variable("XDG_CACHE_HOME")) {
        return *cache;
    }
    if (auto home = absolute_variable("HOME")) {
        return *home / ".cache";
    }
    if (auto runtime = absolute_variable("XDG_RUNTIME_DIR")) {
        return *runtime;
    }
#endif
    return "/tmp";
}

}  // namespace platform
