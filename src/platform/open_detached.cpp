// Opening a folder or web address with the desktop's default handler, started apart from this
// process.
#include <sys/wait.h>

#include <cerrno>
#include <future>
#include <system_error>
#include <thread>

#include "platform/platform.hpp"

namespace platform {
namespace {

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

// The opener apart from our descriptors: a browser it starts must not keep our sockets or files.
pid_t spawn_opener(const std::string& target) {
    return spawn_clean({kOpener, target}, Search::path);
}

}  // namespace

void open_detached(const std::string& target) {
    // The opener is reaped by a thread of its own, so nothing waits for it and it never stays a
    // zombie. The thread exists before the opener does: when no thread can be made, nothing is
    // started, which counts as a failure to start and is ignored.
    std::promise<pid_t> started;
    try {
        std::thread([child = started.get_future()]() mutable {
            const pid_t pid = child.get();
            if (pid > 0) {
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        return;
    }
    started.set_value(spawn_opener(target));
}

}  // namespace platform
