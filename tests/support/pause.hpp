#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace testing_support {

// Stops the process (SIGSTOP) as soon as `name` appears in `folder`, and waits until it is stopped:
// a running installation paused in the middle of its work. False when the process ended first or
// the name did not appear within the timeout. The process is never reaped here.
bool pause_when_created(pid_t pid, const std::filesystem::path& folder, const std::string& name,
                        std::chrono::milliseconds timeout);

}  // namespace testing_support
