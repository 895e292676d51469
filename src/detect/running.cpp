// Whether SketchUp is running, asked of a program like pgrep in a child process started with
// nothing of ours open.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.hpp"
#include "detect/detect.hpp"

extern char** environ;

namespace detect {
namespace {

using Fd = files::UniqueFd;

struct Pipe {
    Fd read;
    Fd write;
};

// Close-on-exec, so that programs started later by other threads do not inherit either end.
// macOS has no pipe2, so the flag comes a moment after the pipe; no lock is needed for that
// moment because every program this process starts (pgrep below, the opener) is started with all
// but its standard descriptors closed.
bool open_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return false;
    }
    *pipe.read.out() = fds[0];
    *pipe.write.out() = fds[1];
    return ::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0;
}

class FileActions {
  public:
    FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~FileActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;

    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
    bool ok_ = false;
};

// The child gets only the descriptors the actions name: stdin, stdout and stderr.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        initialised_ = ::posix_spawnattr_init(&attributes_) == 0;
        ok_ = initialised_;
        // The programs may block stop signals in every thread; the child starts with none blocked.
        sigset_t none;
        sigemptyset(&none);
        ok_ = ok_ && ::posix_spawnattr_setsigmask(&attributes_, &none) == 0;
        short flags = POSIX_SPAWN_SETSIGMASK;
#ifdef __APPLE__
        flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
        ok_ = ok_ && ::posix_spawnattr_setflags(&attributes_, flags) == 0;
    }
    ~SpawnAttributes() {
        if (initialised_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    bool ok() const {
        return ok_;
    }
    posix_spawnattr_t* get() {
        return &attributes_;
    }

  private:
    posix_spawnattr_t attributes_;
    bool initialised_ = false;
    bool ok_ = false;
};

bool close_others_in_child([[maybe_unused]] FileActions& actions) {
#ifdef __APPLE__
    return true;  // POSIX_SPAWN_CLOEXEC_DEFAULT does it
#else
    return ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) == 0;
#endif
}

// Reads both pipes until each reaches its end, so that neither can fill up and stall the child.
// Returns how many bytes came through the first one.
std::size_t drain(int out, int err) {
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::size_t out_bytes = 0;
    char chunk[4096];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                if (i == 0) {
                    out_bytes += static_cast<std::size_t>(n);
                }
            } else if (n == 0 || errno != EINTR) {
                fds[i].fd = -1;  // poll skips negative descriptors
            }
        }
    }
    return out_bytes;
}

}  // namespace

bool sketchup_running(const std::filesystem::path& pgrep) {
    Pipe out;
    Pipe err;
    if (!open_pipe(out) || !open_pipe(err)) {
        return false;
    }
    FileActions actions;
    if (!actions.ok() ||
        ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) !=
            0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO) != 0 ||
        !close_others_in_child(actions)) {
        return false;
    }
    SpawnAttributes attributes;
    if (!attributes.ok()) {
        return false;
    }
    char arg0[] = "pgrep";
    char arg1[] = "-x";
    char arg2[] = "SketchUp";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: the fixed path is used as given, PATH is never searched.
    if (::posix_spawn(&pid, pgrep.c_str(), actions.get(), attributes.get(), argv, environ) != 0) {
        return false;
    }
    // Only the child may hold the write ends now, so the reads below end when it does.
    out.write.reset();
    err.write.reset();
    const std::size_t printed = drain(out.read.get(), err.read.get());
    // Closed before waiting, so a child still writing gets a broken pipe instead of blocking.
    out.read.reset();
    err.read.reset();
    int status = 0;
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && printed > 0;
}

}  // namespace detect
