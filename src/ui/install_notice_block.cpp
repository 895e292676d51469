// The block that tells what a cancelled installation kept.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

// What a cancelled run kept: not a failure, so in the warning colour rather than the error's.
void install_notice_block(const app::InstallerApp& app) {
    widgets::gap(6);
    widgets::label(*app.install_notice(), widgets::coloured(widgets::palette().warning));
    // Which folders kept the new version.
    for (const auto& line : app.finished_before_failure()) {
        widgets::label(std::string(words::kResultBullet) + line, widgets::body().hang());
    }
    widgets::separator();
}

}  // namespace ui
