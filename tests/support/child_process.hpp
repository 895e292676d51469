#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// How a child process ended.
struct ExitStatus {
    bool signalled = false;
    int code = 0;  // the exit status, or the signal number when signalled

    bool success() const { return !signalled && code == 0; }
};

// The current environment with some variables set (or, with an absent value, removed).
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes);

struct ChildOptions {
    std::vector<std::string> argv;         // argv[0] is the program path, searched on PATH
    std::vector<std::string> env;          // the whole environment of the child
    std::filesystem::path stdout_file;     // empty: inherited
    std::filesystem::path stderr_file;     // empty: inherited
    std::vector<std::pair<int, int>> fds;  // {our descriptor, its number in the child}
};

// A started process. It is killed and reaped when the object goes, on every path of a test.
class ChildProcess {
  public:
    explicit ChildProcess(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }

    // The exit status once the process has ended within the timeout; nothing otherwise.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
    // Sends the signal, then waits for the end (SIGKILL after a grace period).
    ExitStatus stop(int signal_number);

  private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// Processes whose parent is this process (zombies included), from the process table.
std::vector<pid_t> children_of_this_process();
// The same for another process.
std::vector<pid_t> children_of(pid_t parent);
// The state letter of a process ('Z' for a zombie), or nothing when it is gone.
std::optional<char> process_state(pid_t pid);
// Whether the process has a library mapped whose file name starts with `name` ("libcurl.so").
bool maps_library(pid_t pid, std::string_view name);

}  // namespace testing_support
