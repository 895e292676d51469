// The footer while installing: the stage, the progress bar and the cancel button.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void progress_row(app::InstallerApp& app) {
    widgets::row([&] {
        if (app.closing()) {
            widgets::label(words::kStoppingToClose);
        } else if (app.cancelling()) {
            widgets::label(words::kCancelling);
        } else {
            widgets::label(app.progress_text());
            if (widgets::small_button(words::kCancel)) {
                app.cancel_install();
            }
        }
    });
    widgets::gap(4);
    if (app.progress()) {
        widgets::progress_bar(*app.progress());
    } else {
        widgets::spinner();  // no measurable progress
    }
}

}  // namespace ui
