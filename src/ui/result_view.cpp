#include "app/app.hpp"
#include "ui/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "ui/texts.hpp"

namespace ui {

void result_view(InstallerApp& app) {
    widgets::gap(6);
    widgets::label(texts::kInstallDone, widgets::strong().sized(18));
    widgets::gap(6);
    for (const auto& line : app.result_lines) {
        widgets::label(std::string(texts::kResultBullet) + line);
    }
    widgets::gap(12);
    widgets::label(texts::kNextStep);
    widgets::label(texts::kFirstLogin);
    widgets::gap(8);
    widgets::row([&] {
        if (widgets::button(texts::kOpenPlugins)) {
            // The first destination: the newest selected SketchUp, else the first hand-picked
            // folder. Its bytes go to the opener as they are, so a name that is not UTF-8 still
            // opens.
            const auto dirs = app.destinations();
            if (!dirs.empty() && app.env.open) {
                app.env.open(dirs.front().native());
            }
        }
        if (widgets::button(texts::kOpenHelp) && app.env.open) {
            app.env.open(app.env.help_url);
        }
    });
}

}  // namespace ui
