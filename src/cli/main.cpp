// korva-install: installs Korva into SketchUp from a command line, with the window's engine.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string_view>
#include <vector>

#include "cli/run.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
    platform::catch_stop_signals();  // before any other thread starts
    try {
        const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
        cli::Console console;
        if (::isatty(STDOUT_FILENO) == 1) {
            console.progress = cli::ProgressStyle::bar;
            if (winsize size{}; ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
                console.columns = size.ws_col;
            }
        }
        return cli::run(args, Environment::real(), console);
    } catch (const std::exception& error) {
        // Only a worker thread that cannot start gets here.
        std::fprintf(stderr, "Error: %s\n", error.what());
        return cli::kFailed;
    }
}
