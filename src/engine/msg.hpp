#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/release.hpp"
#include "engine/channel.hpp"
#include "words/progress.hpp"

namespace engine {

// Messages from worker threads to the UI thread. Each owns its payload.
struct ReleaseLoaded {
    Release release;
};
struct ReleaseFailed {
    std::string message;
};
using words::Progress;
// A failed install run: its message, and the result lines of the folders finished before the
// failure, which keep what was written into them.
struct RunFailure {
    std::string message;
    std::vector<std::string> finished_lines;
    bool cancelled = false;  // stopped on request: the message says what was kept
};
struct Finished {
    std::expected<std::vector<std::string>, RunFailure> outcome;  // result lines or the failure
};
// The running check an install run starts with, before it touches anything. SketchUp may have been
// started since the window last looked; then the run ends here, with nothing downloaded or written.
struct RunningChecked {
    bool sketchup_open = false;
};

using Msg = std::variant<ReleaseLoaded, ReleaseFailed, Progress, Finished, RunningChecked>;
using MsgSender = Sender<Msg>;
using MsgReceiver = Receiver<Msg>;

// How often a view looks at the channel again while a worker is outstanding.
inline constexpr std::chrono::milliseconds kWorkRepaint{100};

}  // namespace engine
