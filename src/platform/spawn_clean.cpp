// Starting a program apart from this process's descriptors and signal state.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <utility>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace {

// With `out` as the child's standard output when it is a descriptor, else ours.
pid_t spawn_with_output(std::vector<std::string> argv, Search search, int out) {
    if (argv.empty()) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return -1;
    }
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    }
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
    if (out < 0) {
        posix_spawn_file_actions_addinherit_np(&actions, STDOUT_FILENO);
    }
    posix_spawn_file_actions_addinherit_np(&actions, STDERR_FILENO);
#else
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    // This process blocks the stop signals for its own thread and ignores SIGPIPE.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> pointers;
    for (std::string& arg : argv) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        search == Search::path
            ? ::posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ)
            : ::posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

}  // namespace

pid_t spawn_clean(std::vector<std::string> argv, Search search) {
    return spawn_with_output(std::move(argv), search, -1);
}

SpawnedReader spawn_clean_reading(std::vector<std::string> argv, Search search) {
    // Both ends close on exec (pipe and fcntl rather than pipe2, which macOS lacks); the spawn's
    // dup2 gives the child a copy of the write end that does not.
    int ends[2];
    if (::pipe(ends) != 0) {
        return {};
    }
    ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    const pid_t pid = spawn_with_output(std::move(argv), search, ends[1]);
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return {};
    }
    return {pid, ends[0]};
}

}  // namespace platform
