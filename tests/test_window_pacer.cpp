/*
 * Drives a FramePacer through made-up frames at a fixed time and checks what it decides for each:
 * when the loop wakes next and whether the frame is shown. Each simulated frame is a begin_frame
 * call, which says whether input came, followed by an end_frame call, which takes the frame's
 * requests and returns the decision. The pacer carries state from frame to frame, so most tests
 * start from one that has already settled, to keep start-up wakes out of the results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

#include "window/pacer.hpp"

namespace {

using window::FramePacer;
using Clock = FramePacer::Clock;
using std::chrono::milliseconds;

// A fixed instant instead of the real clock, so that wake times can be compared exactly; an hour
// past the epoch keeps it apart from a default time point.
const Clock::time_point kNow = Clock::time_point{} + std::chrono::hours(1);

FramePacer::Frame frame(std::optional<milliseconds> repaint, bool animating, bool atlas_grew) {
    FramePacer::Frame result;
    result.repaint = repaint;
    result.animating = animating;
    result.atlas_grew = atlas_grew;
    return result;
}
// Growth is the sole request here, so a held-back frame in the tests below can have no other
// cause.
const FramePacer::Frame kGrew = frame(std::nullopt, false, true);

// A pacer whose start-up frames have settled, as after a while without input.
FramePacer settled_pacer() {
    FramePacer pacer;
    // Without these frames a new pacer would still ask to wake at once, and the cases that expect
    // a sleep or a later wake would fail.
    for (int i = 0; i < FramePacer::kSettleFrames; ++i) {
        pacer.begin_frame(false);
        pacer.end_frame(kNow, {});
    }
    return pacer;
}

TEST(FramePacer, WakesAndPresentsAsTheFrameAsked) {
    struct Case {
        const char* name;
        bool input_seen;
        std::optional<milliseconds> repaint;
        bool animating;
        bool atlas_grew;
        std::optional<milliseconds> wake_after;  // nothing: sleeps until input
        bool present;
    };
    // The soonest request wins: a worker at 100 ms and the spinner at 50 ms wake after 50 ms, a
    // worker at 20 ms after 20 ms. Input or a grown atlas brings the wake down to 0 ms, and growth
    // alone decides that the frame is not shown.
    const std::vector<Case> cases = {
        {"idle", false, std::nullopt, false, false, std::nullopt, true},
        {"worker outstanding", false, milliseconds(100), false, false, milliseconds(100), true},
        {"spinner", false, std::nullopt, true, false, milliseconds(50), true},
        {"spinner sooner than the worker", false, milliseconds(100), true, false, milliseconds(50),
         true},
        {"worker sooner than the spinner", false, milliseconds(20), true, false, milliseconds(20),
         true},
        {"atlas grew", false, std::nullopt, false, true, milliseconds(0), false},
        {"atlas grew while a worker waits", false, milliseconds(100), true, true, milliseconds(0),
         false},
        {"input", true, std::nullopt, false, false, milliseconds(0), true},
        {"input and a worker", true, milliseconds(100), false, false, milliseconds(0), true},
        {"input and the atlas grew", true, std::nullopt, true, true, milliseconds(0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pacer for each case, so that neither settling nor a held-back frame carries over
        // from the case before.
        FramePacer pacer = settled_pacer();
        pacer.begin_frame(c.input_seen);
        const FramePacer::Decision decision =
            pacer.end_frame(kNow, frame(c.repaint, c.animating, c.atlas_grew));
        // Stays empty when the case expects sleep, and then equals only a decision without a wake.
        std::optional<Clock::time_point> expected_wake;
        if (c.wake_after) {
            expected_wake = kNow + *c.wake_after;
        }
        EXPECT_EQ(decision.wake, expected_wake);
        EXPECT_EQ(decision.present, c.present);
    }
}

// Hover and press looks need frames after the input itself; then the loop sleeps. A fresh pacer
// settles the same way, for the window's first frames.
TEST(FramePacer, SettlesForAFewFramesAfterInputThenSleeps) {
    struct Case {
        const char* name;
        bool fresh;
        std::vector<bool> inputs;         // one per frame
        std::vector<bool> wakes_at_once;  // per frame: polls rather than sleeps
    };
    // The input frame and the two after it poll, and the next one sleeps. Input at frame 2 starts
    // that count again, so polling lasts through frame 4. At start-up there is no input frame, so
    // only two frames poll.
    const std::vector<Case> cases = {
        {"after input",
         false,
         {true, false, false, false, false},
         {true, true, true, false, false}},
        {"input again while settling",
         false,
         {true, false, true, false, false, false},
         {true, true, true, true, true, false}},
        {"start-up", true, {false, false, false, false}, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FramePacer pacer = c.fresh ? FramePacer{} : settled_pacer();
        // Stops before the loop, which indexes both lists by the same number.
        ASSERT_EQ(c.inputs.size(), c.wakes_at_once.size());
        for (std::size_t i = 0; i < c.inputs.size(); ++i) {
            SCOPED_TRACE(i);
            pacer.begin_frame(c.inputs[i]);
            const FramePacer::Decision decision = pacer.end_frame(kNow, {});
            EXPECT_EQ(decision.wake.has_value(), c.wakes_at_once[i]);
            if (decision.wake) {
                EXPECT_EQ(*decision.wake, kNow);
            }
            EXPECT_EQ(pacer.settled(), !c.wakes_at_once[i]);
            EXPECT_TRUE(decision.present);
        }
    }
}

// Frames that keep bringing new characters are held back only so long: the last of the run is
// shown even without its glyphs, and the count starts again after a shown frame.
TEST(FramePacer, PresentsAfterSoManyFramesWithoutTheirGlyphs) {
    FramePacer pacer = settled_pacer();
    std::vector<bool> presented;
    for (int i = 0; i < 2 * FramePacer::kMostUnpresentedFrames; ++i) {
        pacer.begin_frame(false);
        presented.push_back(pacer.end_frame(kNow, kGrew).present);
    }
    std::vector<bool> expected;
    // With a limit of 3, for example, the expected run is false, false, true, twice over.
    for (int run = 0; run < 2; ++run) {
        expected.insert(expected.end(), FramePacer::kMostUnpresentedFrames - 1, false);
        expected.push_back(true);
    }
    EXPECT_EQ(presented, expected);

    // A shown frame in between starts the count again.
    pacer.begin_frame(false);
    // One frame held back before the shown one. If the count survived the shown frame, the last
    // frame of the loop below would reach the limit and be presented.
    pacer.end_frame(kNow, kGrew);
    pacer.begin_frame(false);
    EXPECT_TRUE(pacer.end_frame(kNow, {}).present);
    for (int i = 0; i < FramePacer::kMostUnpresentedFrames - 1; ++i) {
        pacer.begin_frame(false);
        EXPECT_FALSE(pacer.end_frame(kNow, kGrew).present) << i;
    }
}

}  // namespace
