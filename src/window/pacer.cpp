// The frame pacer's decisions: when to draw, show and sleep.
#include "window/pacer.hpp"

#include <algorithm>

namespace window {

void FramePacer::begin_frame(bool input_seen) {
    if (input_seen) {
        settle_ = kSettleFrames;
    } else if (settle_ > 0) {
        --settle_;
    }
}

FramePacer::Decision FramePacer::end_frame(Clock::time_point now, const Frame& frame) {
    Decision decision;
    if (frame.repaint) {
        decision.wake = now + *frame.repaint;
    }
    if (frame.animating) {
        decision.wake =
            std::min(decision.wake.value_or(Clock::time_point::max()), now + kAnimationFrame);
    }
    // Texts drawn in this frame may have brought characters the font atlas lacks: such a frame
    // is not presented, and the one that draws them comes without waiting for input.
    if (frame.atlas_grew && ++unpresented_ < kMostUnpresentedFrames) {
        decision.wake = now;
    } else {
        unpresented_ = 0;
        decision.present = true;
    }
    if (settle_ > 0) {
        decision.wake = now;  // input is still settling: the next frame comes at once
    }
    return decision;
}

}  // namespace window
