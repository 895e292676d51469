// The warning that SketchUp is running, with the button that checks again.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void running_warning(app::InstallerApp& app) {
    widgets::gap(12);
    widgets::label(words::kRunningWarning, widgets::coloured(widgets::palette().warning));
    if (action_button(words::kRecheck, primary_action(app) == Primary::Recheck)) {
        app.recheck_running();
    }
}

}  // namespace ui
