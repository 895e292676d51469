// The folder dialog on Linux: the program korva-folder-dialog beside this one, started for each
// pick (folder_dialog_main.cpp). The window's process never loads GTK.
#ifndef __APPLE__

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace {

constexpr const char* kHelper = "korva-folder-dialog";

// The program's folder as a whole path; nothing when the system cannot say.
std::optional<std::filesystem::path> program_folder() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    std::filesystem::path program(std::string(buffer.data(), static_cast<std::size_t>(length)));
    if (!program.is_absolute()) {
        return std::nullopt;
    }
    return program.parent_path();
}

// Beside the program, and nowhere else: no folder of the build machine or of the environment
// decides what the program runs. A name without a folder would be searched on the PATH, so
// without the program's folder there is no dialog.
std::function<void()>& picking_tick() {
    static std::function<void()> tick;
    return tick;
}

struct Helper {
    std::filesystem::path path;
    std::optional<FolderPickerProblem> problem;
};

const Helper& helper() {
    static const Helper found = [] {
        Helper h;
        const auto folder = program_folder();
        if (!folder) {
            h.problem = FolderPickerProblem{};
            return h;
        }
        h.path = *folder / kHelper;
        std::error_code error;
        const auto status = std::filesystem::status(h.path, error);
        if (error) {
            h.problem = FolderPickerProblem{h.path, error.message(), error.value()};
        } else if (!std::filesystem::is_regular_file(status) ||
                   (status.permissions() & std::filesystem::perms::owner_exec) ==
                       std::filesystem::perms::none) {
            h.problem = FolderPickerProblem{
                h.path, std::make_error_code(std::errc::permission_denied).message()};
        }
        return h;
    }();
    return found;
}

}  // namespace

// GTK's start-up clears DESKTOP_STARTUP_ID from its environment; the dialog's program is not
// the one the desktop started, so it gets none.
void prepare_folder_picker() {
    ::unsetenv("DESKTOP_STARTUP_ID");
}

void while_picking_folder(std::function<void()> tick) {
    picking_tick() = std::move(tick);
}

std::optional<FolderPickerProblem> folder_picker_problem() {
    return helper().problem;
}

std::optional<std::filesystem::path> pick_folder(const std::string& title) {
    const Helper& dialog = helper();
    if (dialog.problem) {
        return std::nullopt;  // no dialog to show: as if cancelled
    }
    // Only the dialog's end of the pipe reaches the dialog (as its standard output): both ends
    // close on exec, and the spawn's dup2 gives the child a copy that does not.
    int out[2];
    if (::pipe(out) != 0) {
        return std::nullopt;
    }
    ::fcntl(out[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(out[1], F_SETFD, FD_CLOEXEC);
    // The dialog gets the pipe as its standard output, none of our other descriptors, and the
    // default handling of the stop signals, which this process keeps blocked for its own thread.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const std::string path = dialog.path.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(title.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string answer;
    if (spawned == 0) {
        std::array<char, 4096> buffer{};
        const std::function<void()>& tick = picking_tick();
        for (;;) {
            pollfd ready{out[0], POLLIN, 0};
            const int polled = ::poll(&ready, 1, tick ? 50 : -1);
            if (polled == 0) {
                tick();
                continue;
            }
            if (polled < 0 && errno == EINTR) {
                continue;
            }
            const ssize_t got = ::read(out[0], buffer.data(), buffer.size());
            if (got > 0) {
                answer.append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
    }
    ::close(out[0]);
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.size() < 2 ||
        answer.back() != '\n') {
        return std::nullopt;
    }
    answer.pop_back();
    return std::filesystem::path(answer);
}

}  // namespace platform

#endif
