#include "user_root.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

namespace screenshots {

namespace {

namespace fs = std::filesystem;

std::string failed(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A tmpfs at `root` holding the real root's entries (directories bound with everything mounted
// below them), an empty kUserHome, and then made this process's root. Only this process and what
// it starts see any of it. In a PID namespace of its own, /proc shows only these processes.
std::string enter_private_root(const fs::path& root, bool own_pids) {
    if (unshare(CLONE_NEWNS) != 0) {
        return failed("unshare(CLONE_NEWNS)");
    }
    // Nothing mounted from here on reaches the real namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return failed("making / private");
    }
    if (mount("korva-screenshots", root.c_str(), "tmpfs", 0, "mode=0755") != 0) {
        return failed("mounting a tmpfs at " + root.string());
    }
    const fs::path users = fs::path(kUserHome).parent_path();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/", error)) {
        const fs::path name = entry.path().filename();
        const fs::path place = root / name;
        if (fs::path("/") / name == users) {
            continue;  // a real one is shadowed by ours
        }
        if (own_pids && name == "proc") {
            fs::create_directory(place, error);
            if (!error && mount("proc", place.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                                nullptr) != 0) {
                return failed("mounting /proc");
            }
        } else if (entry.is_symlink(error)) {
            fs::create_symlink(fs::read_symlink(entry.path(), error), place, error);
        } else if (entry.is_directory(error)) {
            fs::create_directory(place, error);
            if (!error && mount(entry.path().c_str(), place.c_str(), nullptr, MS_BIND | MS_REC,
                                nullptr) != 0) {
                return failed("binding " + entry.path().string());
            }
        } else {
            std::ofstream{place};
            if (mount(entry.path().c_str(), place.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                return failed("binding " + entry.path().string());
            }
        }
        if (error) {
            return entry.path().string() + ": " + error.message();
        }
    }
    if (error) {
        return "reading /: " + error.message();
    }
    // The binding of the folder that holds `root` brought a copy of the new root along inside
    // itself; a loop like that would trip anything that walks the tree.
    umount2((root / root.relative_path()).c_str(), MNT_DETACH);
    fs::create_directories(root / fs::path(kUserHome).relative_path(), error);
    if (error) {
        return "creating " + std::string(kUserHome) + ": " + error.message();
    }
    const fs::path cwd = fs::current_path(error);
    if (chroot(root.c_str()) != 0) {
        return failed("chroot");
    }
    if (chdir(error ? "/" : cwd.c_str()) != 0) {
        return failed("chdir");
    }
    return {};
}

volatile sig_atomic_t child_to_end = 0;

// As the first process of its PID namespace the child takes no signal it does not handle from
// outside; Ctrl-C ends it from here, and everything it started ends with it.
void end_child(int) {
    if (child_to_end > 0) {
        kill(child_to_end, SIGKILL);
    }
}

}  // namespace

std::optional<int> run_in_private_root(const std::function<int()>& work, std::string& why_not) {
    if (geteuid() != 0) {
        why_not = "not running as root, so no mount namespace can be made";
        return std::nullopt;
    }
    std::string pattern = (fs::temp_directory_path() / "korva-screenshots-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        why_not = failed("mkdtemp");
        return std::nullopt;
    }
    const fs::path root = pattern;
    // The child reports a failed set-up here; the pipe closes empty when the set-up worked.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        why_not = failed("pipe");
        rmdir(root.c_str());
        return std::nullopt;
    }
    // The child gets a PID namespace of its own, so that processes named SketchUp elsewhere on
    // the machine do not show in the pictures, and nothing it started outlives it. Where that
    // cannot be made, the pictures are taken without it.
    const int own_pid_namespace = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    const bool own_pids = own_pid_namespace >= 0 && unshare(CLONE_NEWPID) == 0;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (own_pids && child != 0) {
        // Later children of this process are born in its own namespace again.
        setns(own_pid_namespace, CLONE_NEWPID);
    }
    if (own_pid_namespace >= 0) {
        close(own_pid_namespace);
    }
    if (child < 0) {
        why_not = failed("fork");
        close(report[0]);
        close(report[1]);
        rmdir(root.c_str());
        return std::nullopt;
    }
    if (child == 0) {
        close(report[0]);
        const std::string error = enter_private_root(root, own_pids);
        if (!error.empty()) {
            (void)!write(report[1], error.data(), error.size());
            _exit(1);
        }
        close(report[1]);
        const int status = work();
        std::fflush(nullptr);
        _exit(status);
    }
    close(report[1]);
    // Ctrl-C ends the child; this process stays to remove the folder.
    child_to_end = child;
    struct sigaction ending {};
    ending.sa_handler = end_child;
    sigaction(SIGINT, &ending, nullptr);
    sigaction(SIGTERM, &ending, nullptr);
    sigaction(SIGHUP, &ending, nullptr);
    std::string error;
    char buffer[512];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno != EINTR) {
            break;
        }
        if (got > 0) {
            error.append(buffer, static_cast<std::size_t>(got));
        }
    }
    close(report[0]);
    int raw = 0;
    while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
    }
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    child_to_end = 0;
    rmdir(root.c_str());
    if (!error.empty()) {
        why_not = error;
        return std::nullopt;
    }
    if (WIFSIGNALED(raw)) {
        return 128 + WTERMSIG(raw);
    }
    return WEXITSTATUS(raw);
}

UserHome::UserHome(const std::filesystem::path& home) {
    if (mount(home.c_str(), kUserHome, nullptr, MS_BIND, nullptr) != 0) {
        error_ = failed("binding " + home.string() + " at " + kUserHome);
    }
}

UserHome::~UserHome() {
    if (shown()) {
        umount2(kUserHome, MNT_DETACH);
    }
}

}  // namespace screenshots
