// The block that tells what a cancelled installation kept.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"

namespace ui {

// What a cancelled run kept: not a failure, so in the warning colour rather than the error's.
void install_notice_block(const app::InstallerApp& app) {
    widgets::gap(6);
    widgets::label(*app.install_notice(), widgets::coloured(widgets::palette().warning));
    widgets::separator();
}

}  // namespace ui
