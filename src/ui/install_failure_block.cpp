#include "app/app.hpp"
#include "ui/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void install_failure_block(const InstallerApp& app) {
    widgets::gap(6);
    widgets::label(words::kInstallFailed,
                   widgets::coloured(widgets::kErrorColour, widgets::Tone::Strong));
    widgets::label(*app.install_error);
    widgets::separator();
}

}  // namespace ui
