#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace testing_support {

// Stops the process (SIGSTOP) as soon as `name` appears in `folder`, and waits until it is stopped:
// a running installation paused in the middle of its work. False when the process ended first or
// the name did not appear within the timeout. The process is never reaped here. `start`, when
// given, runs once the folder is watched: what sets the work off, so that a name that comes and
// goes at once is not missed.
bool pause_when_created(pid_t pid, const std::filesystem::path& folder, const std::string& name,
                        std::chrono::milliseconds timeout, const std::function<void()>& start = {});
// The same for the process that `start` starts, once the folder is watched; its pid is what
// `start` returns.
bool pause_when_created(const std::filesystem::path& folder, const std::string& name,
                        std::chrono::milliseconds timeout, const std::function<pid_t()>& start);

}  // namespace testing_support
