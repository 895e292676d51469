// Starting the query program, reading its answer and reaping it.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "base/files.hpp"
#include "engine/internal/release_process.hpp"
#include "engine/release_answer.hpp"
#include "platform/platform.hpp"
#include "words/words.hpp"

namespace engine {
namespace {

// How the reading of the answer ended.
enum class Read : std::uint8_t { whole, stopped, too_long, failed };

// Everything the program writes until it closes its output, the stop request or the size limit.
Read read_all(int fd, const std::stop_token& stop, std::string& answer) {
    std::array<char, 16384> buffer{};
    for (;;) {
        if (stop.stop_requested()) {
            return Read::stopped;
        }
        pollfd ready{fd, POLLIN, 0};
        // No timeout: a stop kills the program (see below), which closes the pipe and wakes this.
        const int polled = ::poll(&ready, 1, -1);
        if (polled < 0 && errno != EINTR) {
            return Read::failed;
        }
        if (polled <= 0) {
            continue;
        }
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got == 0) {
            return Read::whole;
        }
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return Read::failed;
        }
        if (static_cast<std::size_t>(got) > kMostReleaseAnswerBytes - answer.size()) {
            return Read::too_long;
        }
        answer.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

std::string how_it_ended(int status) {
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

std::optional<std::expected<Release, std::string>> query_release_in_program(
    const std::filesystem::path& program, const std::string& install_id, std::stop_token stop) {
    // The program's standard output on a pipe and none of our other descriptors (the window's
    // sockets and files are none of its business). It checks that its parent is still this
    // process once it can no longer outlive it.
    const platform::SpawnedReader started = platform::spawn_clean_reading(
        {program.string(), install_id, std::to_string(::getpid())}, platform::Search::exact);
    if (started.pid < 0) {
        return std::nullopt;
    }
    const pid_t pid = started.pid;
    const files::UniqueFd out(started.output);
    std::string answer;
    Read read = Read::failed;
    {
        // The stop kills at once; the child is reaped only after this callback is gone, so its
        // number cannot have gone to another process meanwhile.
        const std::stop_callback kill_on_stop(stop, [pid] { ::kill(pid, SIGKILL); });
        read = read_all(out.get(), stop, answer);
    }
    if (read != Read::whole) {
        ::kill(pid, SIGKILL);  // the answer is not taken: the program need not finish
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const std::string name = program.filename().string();
    if (stop.stop_requested() && !(read == Read::whole && exited)) {
        // As the query in this process answers a stop.
        return std::unexpected(words::connect_failed(words::kDownloadCancelled));
    }
    if (read == Read::too_long) {
        return std::unexpected(words::unexpected_failure(name + ": answer too long"));
    }
    if (read == Read::failed) {
        return std::unexpected(words::unexpected_failure(name + ": answer not readable"));
    }
    if (!exited) {
        return std::unexpected(words::unexpected_failure(name + ": " + how_it_ended(status)));
    }
    auto parsed = read_release_answer(answer);
    if (!parsed) {
        return std::unexpected(words::unexpected_failure(name + ": answer not understood"));
    }
    return std::move(*parsed);
}

}  // namespace engine
