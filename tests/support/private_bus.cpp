#include "support/private_bus.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace testing_support {

namespace fs = std::filesystem;

PrivateBus::PrivateBus(const fs::path& folder) : socket_(folder / "bus") {
    // The services the bus starts outlive their parents; they become this process's children
    // rather than the system's, so that none is left behind unreaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    before_ = children_of_this_process();
    ChildOptions options;
    options.argv = {"/usr/bin/dbus-daemon", "--session", "--nofork",
                    "--address=unix:path=" + socket_.string()};
    options.env = environment_with({});
    options.stdout_file = folder / "dbus.out";
    options.stderr_file = folder / "dbus.err";
    daemon_ = std::make_unique<ChildProcess>(options);
    for (int i = 0; i < 200 && !fs::exists(socket_); ++i) {
        std::this_thread::sleep_for(25ms);
    }
}

// The bus goes, and with it the accessibility bus and registry it started: they end on their own
// once their bus is gone, and this process reaps them.
PrivateBus::~PrivateBus() {
    daemon_.reset();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        bool left = false;
        for (const pid_t pid : children_of_this_process()) {
            if (!adopted(pid)) {
                continue;
            }
            left = true;
            if (waitpid(pid, nullptr, WNOHANG) == 0 &&
                std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
        if (!left) {
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

bool PrivateBus::running() const {
    return fs::exists(socket_);
}

// A child that came with the bus: not one of those there before it, nor a program of the caller.
bool PrivateBus::adopted(pid_t pid) const {
    if (std::find(before_.begin(), before_.end(), pid) != before_.end()) {
        return false;
    }
    const std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
    return name.starts_with("at-spi") || name.starts_with("dbus-daemon");
}

AppearancePortal::AppearancePortal(const PrivateBus& bus, const fs::path& folder,
                                   const std::string& appearance)
    : folder_(folder) {
    ChildOptions options;
    options.argv = {
        "/usr/bin/python3",
        (fs::path(KORVA_SOURCE_DIR) / "tools" / "screenshots" / "appearance_portal.py").string(),
        appearance};
    options.env = environment_with({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    options.stdout_file = folder / "portal.out";
    options.stderr_file = folder / "portal.err";
    process_ = std::make_unique<ChildProcess>(options);
    for (int i = 0; i < 400 && !running_; ++i) {
        running_ = read_file(folder / "portal.out") == "ready\n";
        if (!running_) {
            std::this_thread::sleep_for(25ms);
        }
    }
}

std::string AppearancePortal::error() const {
    return read_file(folder_ / "portal.err");
}

void AppearancePortal::switch_appearance() {
    kill(process_->pid(), SIGUSR1);
}

}  // namespace testing_support
