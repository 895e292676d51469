#pragma once

#include "app/app.hpp"

// The application's state, open for writing: tests put the window into a situation directly
// instead of playing every step that leads there.
struct AppStateDoor {
    static auto& of(InstallerApp& app) { return app.state_; }
    static auto& env_of(InstallerApp& app) { return app.env_; }
};

inline auto& state(InstallerApp& app) {
    return AppStateDoor::of(app);
}

inline auto& environment(InstallerApp& app) {
    return AppStateDoor::env_of(app);
}
