// The folder dialog on Linux: the program korva-folder-dialog beside this one, started for each
// pick (folder_dialog_main.cpp). The window's process never loads GTK.
#ifndef __APPLE__

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/platform.hpp"

namespace platform {
namespace {

constexpr const char* kHelper = "korva-folder-dialog";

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

// Set once the process is ending (end_folder_dialogs): no dialog opens any more, and an open one
// is ended.
std::atomic<bool> dialogs_ended = false;

// How long an ended dialog has to go after SIGTERM before it is killed.
constexpr std::chrono::seconds kEndGrace{2};

// Wakes the wait for a dialog's answer when the dialogs are ended; open for the process's life.
struct WakePipe {
    int read = -1;
    int write = -1;
};

const WakePipe& wake_pipe() {
    static const WakePipe pipe = [] {
        WakePipe p;
        int ends[2];
        // pipe and fcntl rather than pipe2, which macOS lacks.
        if (::pipe(ends) == 0) {
            for (const int end : ends) {
                ::fcntl(end, F_SETFD, FD_CLOEXEC);
                ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
            }
            p.read = ends[0];
            p.write = ends[1];
        }
        return p;
    }();
    return pipe;
}

// Waits for the dialog's answer on `out` until it closes it; ends the dialog when the dialogs are
// ended meanwhile. True when the dialog was reaped here already.
bool read_answer(int out, pid_t pid, std::string& answer) {
    using Clock = std::chrono::steady_clock;
    const std::function<void()>& tick = picking_tick();
    const WakePipe& wake = wake_pipe();
    std::optional<Clock::time_point> ending;  // when the dialog was told to end
    bool killed = false;
    std::array<char, 4096> buffer{};
    for (;;) {
        if (dialogs_ended && !ending) {
            ::kill(pid, SIGTERM);
            ending = Clock::now();
        }
        if (ending) {
            // Whatever else holds the pipe's other end, the dialog's own end decides.
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                return true;
            }
            if (!killed && Clock::now() - *ending > kEndGrace) {
                ::kill(pid, SIGKILL);
                killed = true;
            }
        }
        std::array<pollfd, 2> ready{pollfd{out, POLLIN, 0}, pollfd{wake.read, POLLIN, 0}};
        const nfds_t count = wake.read >= 0 ? 2 : 1;
        const int polled = ::poll(ready.data(), count, tick || ending ? 50 : -1);
        if (polled == 0) {
            if (tick) {
                tick();
            }
            continue;
        }
        if (polled < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (count == 2 && ready[1].revents != 0) {
            char drained[64];
            while (::read(wake.read, drained, sizeof drained) > 0) {
            }
        }
        if (ready[0].revents == 0) {
            continue;
        }
        const ssize_t got = ::read(out, buffer.data(), buffer.size());
        if (got > 0) {
            answer.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

void end_folder_dialogs() {
    dialogs_ended = true;
    if (const int fd = wake_pipe().write; fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);  // full: a wake is due
    }
}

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
    if (dialog.problem || dialogs_ended) {
        return std::nullopt;  // no dialog to show: as if cancelled
    }
    // The dialog gets a pipe as its standard output, none of our other descriptors, and the
    // default handling of the stop signals, which this process keeps blocked for its own thread.
    const SpawnedReader dialog_process =
        spawn_clean_reading({dialog.path.string(), title}, Search::exact);
    const pid_t pid = dialog_process.pid;
    const bool spawned = pid > 0;
    std::string answer;
    const bool reaped = spawned && read_answer(dialog_process.output, pid, answer);
    if (spawned) {
        ::close(dialog_process.output);
    }
    if (!spawned) {
        return std::nullopt;
    }
    if (reaped) {
        return std::nullopt;  // ended from here: a cancel
    }
    // The dialog has closed its output, so it is ending by itself.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (dialogs_ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.size() < 2 ||
        answer.back() != '\n') {
        return std::nullopt;
    }
    answer.pop_back();
    return std::filesystem::path(answer);
}

}  // namespace platform

#endif
