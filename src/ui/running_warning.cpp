#include "app/app.hpp"
#include "ui/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "ui/texts.hpp"

namespace ui {

void running_warning(InstallerApp& app) {
    widgets::gap(12);
    widgets::label(texts::kRunningWarning, widgets::coloured(widgets::kWarningColour));
    if (widgets::button(texts::kRecheck)) {
        app.recheck_running();
    }
}

}  // namespace ui
