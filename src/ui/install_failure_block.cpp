// The block that tells a failed installation, and which folders got the new version before it.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void install_failure_block(const app::InstallerApp& app) {
    widgets::gap(6);
    widgets::label(words::kInstallFailed,
                   widgets::coloured(widgets::palette().error, widgets::Tone::Strong));
    // The folders finished before the failure keep the new version; the user must know which.
    for (const auto& line : app.finished_before_failure()) {
        widgets::label(std::string(words::kResultBullet) + line, widgets::body().hang());
    }
    widgets::label(*app.install_error());
    // And the folders it never came to, which hold what they held.
    for (const auto& line : app.untried_lines()) {
        widgets::label(std::string(words::kResultBullet) + line, widgets::body().hang());
    }
    widgets::separator();
}

}  // namespace ui
