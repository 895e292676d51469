// The footer while installing: the stage, the progress bar and the cancel button.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void progress_row(app::InstallerApp& app) {
    if (app.closing() || app.cancelling()) {
        widgets::row(
            [&] { widgets::label(app.closing() ? words::kStoppingToClose : words::kCancelling); });
    } else if (widgets::row_with_end_button([&] { widgets::label(app.progress_text()); },
                                            words::kCancel)) {
        // At the row's end, so that it stays in place while the byte count grows.
        app.cancel_install();
    }
    widgets::gap(4);
    if (app.progress()) {
        widgets::progress_bar(*app.progress());
    } else {
        widgets::spinner();  // no measurable progress
    }
}

}  // namespace ui
