#include "app/app.hpp"
#include "ui/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "ui/texts.hpp"

namespace ui {

bool install_allowed(const InstallerApp& app) {
    return !install_hint(app).has_value();
}

std::optional<std::string_view> install_hint(const InstallerApp& app) {
    if (!app.release) {
        return texts::kHintWaitRelease;
    }
    if (app.destinations().empty()) {
        return texts::kHintNoTarget;
    }
    if (app.sketchup_open) {
        return texts::kHintQuitSketchUp;
    }
    return std::nullopt;
}

void install_row(InstallerApp& app) {
    widgets::row([&] {
        // The enabled state is what keeps an install from starting while SketchUp runs:
        // start_install itself does not look at it.
        if (widgets::button(texts::kInstall, install_allowed(app), 15)) {
            app.start_install();
        }
        if (const auto hint = install_hint(app)) {
            widgets::label(*hint, widgets::weak());
        }
    });
}

}  // namespace ui
