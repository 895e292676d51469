// The header's release line: the version on offer and its notes, or the query's state.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void release_row(const app::InstallerApp& app) {
    if (app.release()) {
        widgets::label(std::string(words::kCurrentVersion) + app.release()->version);
        if (!app.release()->notes.empty()) {
            widgets::separator();
            widgets::label(app.release()->notes, widgets::weak());
        }
    } else if (app.release_error()) {
        // The message itself stands in the body's release-failure block.
        widgets::label(words::kReleaseUnavailable, widgets::coloured(widgets::palette().error));
    } else {
        widgets::spinner();
        widgets::label(words::kQueryingRelease);
    }
}

}  // namespace ui
