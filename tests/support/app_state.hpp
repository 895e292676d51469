#pragma once

#include "app/app.hpp"

// The application's state, open for writing: tests put the window into a situation directly
// instead of playing every step that leads there.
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
