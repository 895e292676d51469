// The records workers send to the face that shows them: the release query's answer, the progress
// of a run, each folder's outcome as it is done, and the run's report at its end.
#pragma once

#include <string>
#include <variant>

#include "base/release.hpp"
#include "engine/channel.hpp"
#include "engine/outcome.hpp"
#include "words/progress.hpp"

namespace engine {

struct ReleaseLoaded {
    Release release;
};
struct ReleaseFailed {
    std::string message;
};
using words::Progress;
// The running check an install run starts with, before it touches anything, when its request
// asks for one. SketchUp may have been started since the window last looked; then the run ends
// here, with nothing downloaded or written.
struct RunningChecked {
    bool sketchup_open = false;
};
// One folder is done with, as the run goes.
struct FolderFinished {
    FolderOutcome outcome;
};
// The run is over; its last message.
struct Finished {
    RunReport report;
};

using Msg =
    std::variant<ReleaseLoaded, ReleaseFailed, Progress, RunningChecked, FolderFinished, Finished>;
using MsgSender = Sender<Msg>;
using MsgReceiver = Receiver<Msg>;

}  // namespace engine
