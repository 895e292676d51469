// The window follows the system's light or dark appearance, as the platform reports it.
#include <GLFW/glfw3.h>

#include <atomic>

#include "platform/platform.hpp"
#include "ui/kit/widgets.hpp"
#include "window/internal/parts.hpp"

namespace window {

namespace {

// The appearance reported and not yet applied: bit 0 light, bit 1 more contrast; -1 for none.
std::atomic<int> pending = -1;
std::atomic<bool> events_ready = false;

}  // namespace

void follow_appearance() {
    platform::watch_appearance([](platform::Appearance appearance) {
        pending = (appearance.dark ? 0 : 1) | (appearance.more_contrast ? 2 : 0);
        if (events_ready) {
            glfwPostEmptyEvent();
        }
    });
}

void appearance_events_ready() {
    events_ready = true;
}

bool apply_appearance_change() {
    const int change = pending.exchange(-1);
    if (change < 0) {
        return false;
    }
    widgets::apply_theme((change & 1) != 0 ? widgets::Appearance::Light : widgets::Appearance::Dark,
                         (change & 2) != 0);
    return true;
}

}  // namespace window
