#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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

// Close-on-exec, so that programs started by other threads meanwhile do not inherit either end.
bool open_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    *pipe.read.out() = fds[0];
    *pipe.write.out() = fds[1];
    return true;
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
        ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO) != 0) {
        return false;
    }
    char arg0[] = "pgrep";
    char arg1[] = "-x";
    char arg2[] = "SketchUp";
    char* argv[] = {arg0, arg1, arg2, nullptr};
    pid_t pid = -1;
    // posix_spawn, not posix_spawnp: the fixed path is used as given, PATH is never searched.
    if (::posix_spawn(&pid, pgrep.c_str(), actions.get(), nullptr, argv, environ) != 0) {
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
