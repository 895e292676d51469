/*
 * Freezes a child process at the moment a file name appears in a folder. Both public forms share
 * one routine, which sets up the inotify watch, starts the work, waits for the name, and then
 * sends SIGSTOP and confirms it took effect.
 */
#include "support/pause.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

namespace {

// Watches `folder`, runs `start` (which names the process), then stops the process once `name`
// appears there.
bool watch_and_pause(const std::filesystem::path& folder, const std::string& name,
                     std::chrono::milliseconds timeout, const std::function<pid_t()>& start) {
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) {
        return false;
    }
    ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    const pid_t pid = start();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Catches a name that is already there, for which no event would come.
    bool seen = std::filesystem::exists(folder / name);
    alignas(inotify_event) char buffer[16 * 1024];
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        siginfo_t info{};
        // WNOWAIT leaves an ended child waitable. With WNOHANG the call also returns 0 when
        // nothing has happened, so only a filled-in si_pid proves the end.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid) {
            ::close(watch);
            return false;  // ended; left for its owner to reap
        }
        // The short wait lets the loop check the deadline and the process again about every 20 ms.
        pollfd ready{watch, POLLIN, 0};
        ::poll(&ready, 1, 20);
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; n > 0 && at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Events vary in size: the name after the header takes len bytes.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            seen = seen || (event->len > 0 && name == event->name);
        }
    }
    ::close(watch);
    if (!seen || ::kill(pid, SIGSTOP) != 0) {
        return false;
    }
    siginfo_t info{};
    int got;
    // The signal acts asynchronously, so success is reported only once the kernel says the process
    // has stopped.
    while ((got = ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED)) < 0 && errno == EINTR) {
    }
    return got == 0 && info.si_code == CLD_STOPPED;
}

}  // namespace

bool pause_when_created(pid_t pid, const std::filesystem::path& folder, const std::string& name,
                        std::chrono::milliseconds timeout, const std::function<void()>& start) {
    return watch_and_pause(folder, name, timeout, [&] {
        if (start) {
            start();
        }
        return pid;
    });
}

bool pause_when_created(const std::filesystem::path& folder, const std::string& name,
                        std::chrono::milliseconds timeout, const std::function<pid_t()>& start) {
    return watch_and_pause(folder, name, timeout, start);
}

}  // namespace testing_support
