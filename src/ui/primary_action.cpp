// Which button of the working view is the primary one, the one Return presses.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"

namespace ui {

// The install button, unless the working view shows what stands in its way together with the
// button that deals with it: the release query's retry, then the running warning's new check
// (the order in which the install button's hint names them).
Primary primary_action(const app::InstallerApp& app) {
    if (app.release_error()) {
        return Primary::Retry;
    }
    if (app.sketchup_open()) {
        return Primary::Recheck;
    }
    return Primary::Install;
}

bool action_button(std::string_view text, bool primary, bool enabled, float size) {
    return primary ? widgets::primary_button(text, enabled, size)
                   : widgets::button(text, enabled, size);
}

}  // namespace ui
