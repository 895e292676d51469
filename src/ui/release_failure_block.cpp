// The block that tells why the release query failed, with its retry button.
#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {

void release_failure_block(app::InstallerApp& app) {
    widgets::gap(6);
    widgets::label(*app.release_error(), widgets::coloured(widgets::palette().error));
    widgets::gap(8);
    if (action_button(words::kRetry, primary_action(app) == Primary::Retry)) {
        // Clears the message, so the button is gone from the next frame on and a second click
        // cannot start a second query.
        app.retry_release();
    }
    widgets::separator();
}

}  // namespace ui
