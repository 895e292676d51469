#pragma once

#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/channel.hpp"
#include "base/records.hpp"

// Messages from worker threads to the UI thread. Each owns its payload.
struct ReleaseLoaded {
    Release release;
};
struct ReleaseFailed {
    std::string message;
};
struct Progress {
    std::string text;
    std::optional<float> fraction;  // absent: no measurable progress
};
struct Finished {
    std::expected<std::vector<std::string>, std::string> outcome;  // result lines or a message
    bool cancelled = false;  // the message says what a cancelled run kept
};

using Msg = std::variant<ReleaseLoaded, ReleaseFailed, Progress, Finished>;
using MsgSender = Sender<Msg>;
using MsgReceiver = Receiver<Msg>;
