// One frame of the window: its header, body and footer, chosen by the application's phase.
#include "ui/frame.hpp"

#include "app/app.hpp"
#include "ui/internal/blocks.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace ui {
namespace {

void header(app::InstallerApp& app) {
    widgets::gap(12);
    widgets::heading(words::kTitle);
    widgets::row([&] { release_row(app); });
    widgets::gap(8);
}

void footer(app::InstallerApp& app, FrameRequests& requests) {
    widgets::gap(10);
    switch (app.phase()) {
        case app::Phase::Installing:
            // Until the run's own running check has answered, the row stays as it was.
            if (app.checking_running()) {
                install_row(app);
            } else {
                progress_row(app);
            }
            break;
        case app::Phase::Done:
            finish_row(app, requests);
            break;
        case app::Phase::Loading:
        case app::Phase::Ready:
            install_row(app);
            break;
    }
    widgets::gap(10);
}

void body(app::InstallerApp& app) {
    if (app.phase() == app::Phase::Done) {
        result_view(app);
        return;
    }
    if (app.release_error()) {
        release_failure_block(app);
    }
    if (app.install_error()) {
        install_failure_block(app);
    }
    if (app.install_notice()) {
        install_notice_block(app);
    }
    target_section(app, app.phase() != app::Phase::Installing);
    if (app.sketchup_open()) {
        running_warning(app);
    }
}

}  // namespace

FrameRequests draw_frame(app::InstallerApp& app) {
    FrameRequests requests;
    widgets::begin_frame();
    // The footer is drawn before the body, so its clicks are acted on first.
    widgets::top_panel("header", [&] { header(app); });
    widgets::bottom_panel("footer", [&] { footer(app, requests); });
    widgets::central_scroll("body", [&] { body(app); });
    requests.animate = widgets::end_frame();
    requests.relayout = widgets::panels_changed();
    return requests;
}

}  // namespace ui
