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
    static auto& sender_of(InstallerApp& app) { return app.tx_; }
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

// A run's last message for a run whose folders were all done, with these result lines.
inline engine::Finished finished_with(std::vector<std::string> lines) {
    engine::RunReport report;
    for (auto& line : lines) {
        engine::FolderOutcome outcome;
        outcome.ok = true;
        outcome.action = engine::Action::upgrade;
        outcome.message = std::move(line);
        report.outcomes.push_back(std::move(outcome));
    }
    return engine::Finished{std::move(report)};
}

// A failed run's last message: the folders finished before the failure, and its message.
inline engine::Finished failed_with(std::string message, std::vector<std::string> finished = {}) {
    engine::Finished done = finished_with(std::move(finished));
    done.report.failure = std::move(message);
    return done;
}

// The folders and versions of a list of destinations, to compare with expected lists.
inline std::vector<std::filesystem::path> plugins_dirs(
    const std::vector<engine::Destination>& destinations) {
    std::vector<std::filesystem::path> out;
    for (const auto& destination : destinations) {
        out.push_back(destination.plugins_dir);
    }
    return out;
}

inline std::vector<std::optional<std::string>> installed_versions(
    const std::vector<engine::Destination>& destinations) {
    std::vector<std::optional<std::string>> out;
    for (const auto& destination : destinations) {
        out.push_back(destination.installed_version);
    }
    return out;
}
