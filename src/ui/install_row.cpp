// The footer before installing: the install button and what holds it back.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void install_row(app::InstallerApp& app) {
    widgets::row([&] {
        const bool enabled = app.can_install() && app.phase() != app::Phase::Installing;
        if (action_button(words::kInstall, primary_action(app) == Primary::Install, enabled, 15)) {
            app.start_install();
        }
        if (const auto hint = app.install_hint()) {
            widgets::label(*hint, widgets::weak());
        }
    });
}

}  // namespace ui
