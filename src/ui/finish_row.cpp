#include "app/app.hpp"
#include "ui/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void finish_row(app::InstallerApp& app, FrameRequests& requests) {
    widgets::row([&] {
        if (widgets::button(words::kFinish)) {
            requests.close = true;
        }
        if (widgets::button(words::kInstallAgain)) {
            app.install_again();
        }
    });
}

}  // namespace ui
