#include "app/app.hpp"
#include "ui/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "ui/texts.hpp"

namespace ui {

void release_row(const InstallerApp& app) {
    if (app.release) {
        widgets::label(std::string(texts::kCurrentVersion) + app.release->version);
        if (!app.release->notes.empty()) {
            widgets::separator();
            widgets::label(app.release->notes, widgets::weak());
        }
    } else if (app.release_error) {
        // The message itself stands in the body's release-failure block.
        widgets::label(texts::kReleaseUnavailable, widgets::coloured(widgets::kErrorColour));
    } else {
        widgets::spinner();
        widgets::label(texts::kQueryingRelease);
    }
}

}  // namespace ui
