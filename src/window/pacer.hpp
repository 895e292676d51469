// When the run loop draws, presents and sleeps.
#pragma once

#include <chrono>
#include <optional>

namespace window {

// When the run loop draws, presents and sleeps. Plain logic: the loop tells it what happened, it
// says when to wake and whether the frame drawn may be shown.
class FramePacer {
  public:
    using Clock = std::chrono::steady_clock;

    // Frames run after any input before the loop sleeps again, so that hover and press states,
    // which Dear ImGui derives from one frame to the next, reach their final look.
    static constexpr int kSettleFrames = 3;
    // A spinner's next frame: 20 frames a second turn it smoothly enough at a third of the cost
    // of 60.
    static constexpr std::chrono::milliseconds kAnimationFrame{50};
    // A frame that drew characters new to the font atlas lacks their glyphs and is drawn again
    // rather than presented; this many such frames in a row at most. Start-up lays the first
    // view out before the window exists, so its first frame is complete.
    static constexpr int kMostUnpresentedFrames = 5;

    // What a drawn frame asked for.
    struct Frame {
        std::optional<std::chrono::milliseconds> repaint;  // the application's next look, if any
        bool animating = false;                            // a spinner turns
        bool atlas_grew = false;  // the frame drew characters the font texture lacked
    };
    struct Decision {
        // When the loop wakes without input: nothing for not at all, `now` or earlier to poll.
        std::optional<Clock::time_point> wake;
        bool present = false;
    };

    // Before a frame: whether any input came since the last one.
    void begin_frame(bool input_seen);
    // After a frame was drawn at `now`.
    Decision end_frame(Clock::time_point now, const Frame& frame);
    // No input is settling: the loop is about to sleep.
    bool settled() const { return settle_ == 0; }

  private:
    int settle_ = kSettleFrames;  // the first frames settle like frames after input
    int unpresented_ = 0;         // frames in a row drawn without their glyphs
};

}  // namespace window
