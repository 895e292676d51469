// The done view: what the installation did in each folder.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

// The clicks are handled while the view is drawn: a button returns true in the frame of its click,
// and the action runs at once.
void result_view(app::InstallerApp& app) {
    widgets::gap(6);
    widgets::label(words::kInstallDone, widgets::strong().sized(18));
    widgets::gap(6);
    widgets::list([&] {
        for (const auto& line : app.result_lines()) {
            // Bullet and line form a single label, so a result "x" becomes one text with the
            // bullet in front.
            widgets::label(std::string(words::kResultBullet) + line, widgets::body().hang());
        }
    });
    widgets::gap(12);
    widgets::label(words::kNextStep);
    widgets::label(words::kFirstLogin);
    widgets::gap(8);
    widgets::row([&] {
        if (widgets::button(words::kOpenPlugins)) {
            app.open_first_destination();
        }
        if (widgets::button(words::kOpenHelp)) {
            app.open_help();
        }
    });
}

}  // namespace ui
