// korva-install's commands run in an environment, and the exit statuses they come to.
#pragma once

#include <cstdio>
#include <span>
#include <string_view>

#include "cli/progress_view.hpp"
#include "engine/environment.hpp"

// korva-install: the window's engine behind a command line.
namespace cli {

enum ExitStatus : int {
    kDone = 0,
    kFailed = 1,  // a folder failed, or anything else; the messages are on standard error
    kUsage = 2,
    kSketchUpRunning = 3,
    kServiceFailed = 4,    // the release service or the network: nothing installed
    kPackageRejected = 5,  // the package's size or digest is not the declared or given one
};

struct Console {
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    ProgressStyle progress = ProgressStyle::lines;  // --quiet turns it off
    int columns = 80;
};

// Runs one command line (without the program name) in this environment; the exit status.
int run(std::span<const std::string_view> args, const engine::Environment& env,
        const Console& console);

}  // namespace cli
