#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace testing_support {

// A session bus of its own (dbus-daemon), for a program to meet the desktop's services on: D-Bus
// activation starts the accessibility bus and its registry on it when the program first asks.
// Stopped with the object, together with the services it started.
class PrivateBus {
  public:
    // The bus's socket goes into `folder`.
    explicit PrivateBus(const std::filesystem::path& folder);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const;
    // For DBUS_SESSION_BUS_ADDRESS.
    std::string address() const { return "unix:path=" + socket_.string(); }

  private:
    bool adopted(pid_t pid) const;

    std::filesystem::path socket_;
    std::vector<pid_t> before_;
    std::unique_ptr<ChildProcess> daemon_;
};

// A desktop settings portal on the bus that answers the appearance asked for ("light" or "dark")
// and switches between the two on SIGUSR1 (tools/screenshots/appearance_portal.py). Started
// once it owns its name, or not at all (`running` says which).
class AppearancePortal {
  public:
    AppearancePortal(const PrivateBus& bus, const std::filesystem::path& folder,
                     const std::string& appearance);
    bool running() const { return running_; }
    // Why it did not start.
    std::string error() const;
    // The user switches between light and dark.
    void switch_appearance();

  private:
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> process_;
    bool running_ = false;
};

}  // namespace testing_support
