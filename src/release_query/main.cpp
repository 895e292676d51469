// korva-release-query: the window's release query in a process of its own, so that libcurl and
// the TLS libraries it brings never load into the window's process just to show the release.
// Run by the window (engine/release_process.cpp) as
//     korva-release-query INSTALL_ID [PARENT_PID]
// it asks the release service exactly as the window would and prints one JSON document: the
// Release or the failure message (engine/release_answer.hpp). Exit status 0 once that is written.
#include <signal.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <charconv>
#include <cstdio>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/environment.hpp"
#include "engine/release_answer.hpp"
#include "engine/run.hpp"
#include "platform/platform.hpp"
#include "words/words.hpp"

namespace {

constexpr int kUsage = 2;
constexpr int kFailed = 1;

// The process that started this one, as it said; 0 when it named none (or nothing readable).
pid_t named_parent(std::string_view text) {
    pid_t parent = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parent);
    return error == std::errc() && end == text.data() + text.size() && parent > 0 ? parent : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3 || *argv[1] == '\0') {
        std::fprintf(stderr, "usage: %s INSTALL_ID [PARENT_PID]\n", argv[0]);
        return kUsage;
    }
#ifdef __linux__
    // Ends with the window that waits for it (with the thread that started it, which lives until
    // it has reaped this process). A window gone before this line is seen by its number.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (argc == 3) {
        const pid_t parent = named_parent(argv[2]);
        if (parent == 0 || ::getppid() != parent) {
            return kFailed;
        }
    }
    // The window's query runs on a thread in the background; so does this one.
    platform::as_background_work();
    std::expected<Release, std::string> answer;
    try {
        answer = engine::query_release(engine::Environment::real(), argv[1]);
    } catch (const std::exception& error) {
        answer = std::unexpected(words::unexpected_failure(error.what()));
    }
    const std::string text = engine::release_answer_text(answer);
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        return kFailed;
    }
    return 0;
}
