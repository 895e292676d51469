#include "app/app.hpp"
#include "ui/blocks.hpp"
#include "ui/kit/widgets.hpp"

namespace ui {

void progress_row(const InstallerApp& app) {
    widgets::label(app.progress_text);
    widgets::gap(4);
    if (app.progress) {
        widgets::progress_bar(*app.progress);
    } else {
        widgets::spinner();  // no measurable progress
    }
}

}  // namespace ui
