// The done view's footer: close the window, or install again.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void finish_row(app::InstallerApp& app, FrameRequests& requests) {
    widgets::row([&] {
        // Escape leaves the done view as 完成 does: there is nothing left to cancel.
        if (widgets::primary_button(words::kFinish) || widgets::escape_pressed()) {
            requests.close = true;
        }
        if (widgets::button(words::kInstallAgain)) {
            app.install_again();
        }
    });
}

}  // namespace ui
