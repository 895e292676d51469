// korva-install: installs Korva into SketchUp from a command line, with the window's engine.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "cli/run.hpp"
#include "platform/platform.hpp"
#include "words/cli_words.hpp"

namespace {

// A standard descriptor that was closed would go to the next file the program opens, and
// output meant for the terminal would land in it. The null device holds its place; true when
// the descriptor was closed.
bool hold_if_closed(int fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
        return false;
    }
    // The lowest free number is taken, which is this one, since the lower ones are open.
    // Inherited like any standard descriptor, so no O_CLOEXEC.
    const int held = ::open("/dev/null", O_RDWR);
    if (held != -1 && held != fd) {
        ::close(held);
    }
    return true;
}

// A listing or report that did not arrive is no success: the exit status becomes 1, with the
// reason on standard error while that still works.
int check_output(int status, bool out_closed) {
    errno = 0;
    const bool flush_failed = std::fflush(stdout) != 0;
    const int out_error = out_closed ? EBADF : (flush_failed ? errno : 0);
    if (out_closed || flush_failed || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "%s\n",
                     words::output_failed(out_error != 0 ? text::os_error(out_error) : "").c_str());
        status = cli::kFailed;
    }
    // Standard error carries failures, which have their own status already (kept: a usage error
    // stays 2), and the progress, whose loss is no failure of the work.
    std::fflush(stderr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    platform::catch_stop_signals();  // before any other thread starts
    // A reader that goes away (a pipe into head) must not end the program in the middle of a
    // folder: a write then fails, and a progress line that cannot be written is simply lost.
    ::signal(SIGPIPE, SIG_IGN);
    // Standard input first, so that the lowest free number is always the one being held.
    hold_if_closed(STDIN_FILENO);
    const bool out_closed = hold_if_closed(STDOUT_FILENO);
    hold_if_closed(STDERR_FILENO);
    // Into a file or pipe the whole help (or a long listing) goes in one write at the end, so
    // that a full disk is met by the final flush, which can still say why.
    if (!out_closed && ::isatty(STDOUT_FILENO) != 1) {
        static char out_buffer[1 << 16];
        std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
    }
    int status = cli::kFailed;
    try {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        cli::Console console;
        // The progress goes to standard error, so that the results alone can be kept in a file.
        if (::isatty(STDERR_FILENO) == 1) {
            console.progress = cli::ProgressStyle::bar;
            if (winsize size{}; ::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
                console.columns = size.ws_col;
            }
        }
        status = cli::run(args, engine::Environment::real(), console);
    } catch (const std::exception& error) {
        // Only a worker thread that cannot start gets here.
        std::fprintf(stderr, "Error: %s\n", error.what());
    }
    return check_output(status, out_closed);
}
