/*
 * Starts a child with posix_spawnp, polls it with waitpid, ends it by signal, and inspects
 * processes through /proc. The constructor sets pid_ only when the spawn succeeds, and waiting and
 * stopping work on that pid until status_ holds a result. From then on both return the stored
 * status without touching the pid, which the system may reuse once the child is reaped. The /proc
 * helpers keep no state, so each answer is a snapshot.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace testing_support {

// Inherited variables not named in the changes keep their order, and the set ones follow in name
// order. With A=0, B=2, C=3 inherited and changes A to "1" and B to nothing, the result is C=3,
// A=1.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (!changes.contains(name)) {
            env.push_back(variable);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            env.push_back(name + "=" + *value);
        }
    }
    return env;
}

ChildProcess::ChildProcess(const ChildOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!options.stdout_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdout_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.stderr_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    // File actions run in the order they were added, so a pair such as {5, 1} wins over
    // stdout_file.
    for (const auto& [ours, theirs] : options.fds) {
        posix_spawn_file_actions_adddup2(&actions, ours, theirs);
    }
    // Its own process group, so that stopping it also stops whatever it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Group 0 means a new group whose id is the child's own pid; stop() depends on that when it
    // signals -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    // SIGPIPE as a shell would hand it over: the test program ignores it for its own sockets,
    // and an ignored signal would stay ignored across exec.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the group and the signal defaults set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

    // The argv pointers refer into these strings, so the vector must stay unchanged until the
    // spawn returns.
    std::vector<std::string> args = options.argv;
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = options.env;
    std::vector<char*> envp;
    for (auto& variable : env_copy) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    // A failed spawn or an empty argv leaves pid_ at -1, so started() stays false.
    if (!args.empty() &&
        posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, argv.data(), envp.data()) == 0) {
        pid_ = pid;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    if (started() && !status_) {
        stop(SIGKILL);
    }
}

namespace {
// A child killed by SIGKILL gives {true, 9}; one that exits with 3 gives {false, 3}.
ExitStatus decode(int raw) {
    if (WIFSIGNALED(raw)) {
        return {true, WTERMSIG(raw)};
    }
    return {false, WEXITSTATUS(raw)};
}
}  // namespace

// The child is checked before the deadline, so even a zero timeout notices one that has already
// ended.
std::optional<ExitStatus> ChildProcess::wait_for(std::chrono::milliseconds timeout) {
    if (status_ || !started()) {
        return status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int raw = 0;
        const pid_t done = waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            status_ = decode(raw);
            return status_;
        }
        // An interrupted call is not a result; it falls through to the deadline check and is tried
        // again.
        if (done < 0 && errno != EINTR) {
            status_ = ExitStatus{true, 0};  // not ours any more; nothing to wait for
            return status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ExitStatus ChildProcess::stop(int signal_number) {
    if (status_ || !started()) {
        return status_.value_or(ExitStatus{});
    }
    // The negative pid signals the whole group; the second call reaches the child even if it has
    // moved to another group.
    kill(-pid_, signal_number);
    kill(pid_, signal_number);
    if (auto status = wait_for(std::chrono::seconds(10))) {
        kill(-pid_, SIGKILL);  // anything the process left behind in its group
        return *status;
    }
    // The grace period has passed. SIGKILL cannot be caught or ignored, so the wait below may
    // block without a timeout.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = decode(raw);
    return *status_;
}

namespace {
// Fields of /proc/<pid>/stat after the command name, which may itself hold spaces.
std::optional<std::pair<char, pid_t>> state_and_parent(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    // The name may hold parentheses too, so the last one counts: "12 (a) b) S 7" leaves " S 7",
    // state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return std::make_pair(state, parent);
}
}  // namespace

std::vector<pid_t> children_of_this_process() {
    return children_of(getpid());
}

std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        // A process that vanishes after being listed has no readable stat line and is skipped.
        // Only direct children match, not grandchildren.
        if (auto info = state_and_parent(pid); info && info->second == parent) {
            children.push_back(pid);
        }
    }
    return children;
}

std::optional<char> process_state(pid_t pid) {
    if (auto info = state_and_parent(pid)) {
        return info->first;
    }
    return std::nullopt;
}

// The leading slash ties the match to the start of a path component: "libcurl.so" matches
// "/usr/lib/libcurl.so.4" but not "/usr/lib/mylibcurl.so". Maps that cannot be read count as no
// match.
bool maps_library(pid_t pid, std::string_view name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("/" + std::string(name)) != std::string::npos;
}

}  // namespace testing_support
