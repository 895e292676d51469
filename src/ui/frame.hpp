// Drawing one frame of the window from the application state, and what the frame asks of the
// run loop.
#pragma once

namespace app {
class InstallerApp;
}

namespace ui {

// What a frame asks of the run loop besides what it drew.
struct FrameRequests {
    bool close = false;     // "完成": close the window, which ends the program
    bool animate = false;   // a spinner was drawn: run the next frame soon even without input
    bool relayout = false;  // a panel changed height: draw the frame again before showing it
};

// Draws one whole frame into the current Dear ImGui frame: header, footer, then the scrolling
// body. Clicks are acted on as their widgets are drawn, so the footer sees them before the body.
// The caller has drained the app's messages for this frame already (InstallerApp::drain).
FrameRequests draw_frame(app::InstallerApp& app);

}  // namespace ui
