#pragma once

#include <chrono>
#include <thread>

#include "app/app.hpp"

// The application under test: its state open for writing, so that tests put the window into a
// situation directly instead of playing every step that leads there, and frames run without a
// window.
namespace app {

struct AppStateDoor {
    static auto& of(InstallerApp& app) { return app.state_; }
    static auto& env_of(InstallerApp& app) { return app.env_; }
};

}  // namespace app

inline auto& state(app::InstallerApp& app) {
    return app::AppStateDoor::of(app);
}

inline auto& environment(app::InstallerApp& app) {
    return app::AppStateDoor::env_of(app);
}

// Runs frames (drains) until the condition holds or 30 s have passed.
template <class Condition>
bool drain_until(app::InstallerApp& app, Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        app.drain();
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
