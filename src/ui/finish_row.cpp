#include "app/app.hpp"
#include "ui/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "ui/texts.hpp"

namespace ui {

void finish_row(InstallerApp& app, FrameRequests& requests) {
    widgets::row([&] {
        if (widgets::button(texts::kFinish)) {
            requests.close = true;
        }
        if (widgets::button(texts::kInstallAgain)) {
            // Back to the working view with the same release, selection and folders.
            app.phase = Phase::Ready;
            app.result_lines.clear();
        }
    });
}

}  // namespace ui
