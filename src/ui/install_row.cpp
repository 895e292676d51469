#include "app/app.hpp"
#include "ui/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void install_row(app::InstallerApp& app) {
    widgets::row([&] {
        if (widgets::primary_button(words::kInstall, app.can_install(), 15)) {
            app.start_install();
        }
        if (const auto hint = app.install_hint()) {
            widgets::label(*hint, widgets::weak());
        }
    });
}

}  // namespace ui
