#include <cstdlib>
#include <string>

#ifdef __APPLE__
#include <unistd.h>
#endif

#include "platform/platform.hpp"

namespace platform {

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
#endif
    return "/tmp";
}

}  // namespace platform
