/*
 * Draws small layouts of the widget kit through a GuiDriver and compares the frame record that
 * comes back, with positions, text, colour and state, against expected values. Most layouts pass
 * through in_body, which wraps them in begin_frame, a scrolling body and end_frame; the panel test
 * writes that sequence out itself. The draw closures hold references to test locals, so a test
 * changes what the next frame shows by changing a local, and reads clicks back from locals the
 * closure wrote. Percentages and theme colours are checked directly, without a frame.
 */
#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/gui_driver.hpp"
#include "ui/kit/record.hpp"
#include "ui/kit/widgets.hpp"

namespace {

using testing_support::GuiDriver;
using widgets::Kind;

// Draws `content` as the body of a frame of panels; stores whether another frame was asked for.
GuiDriver::Draw in_body(const std::function<void()>& content, bool* more = nullptr) {
    // Both captures are copies: callers pass a temporary closure as content, and it would be gone
    // by the time the returned draw runs. What that closure refers to, and the target of more,
    // must still outlive each call of the draw.
    return [content, more] {
        widgets::begin_frame();
        widgets::central_scroll("body", content);
        const bool again = widgets::end_frame();
        // Each frame overwrites the answer, so a test that draws several frames sees only the last
        // one's.
        if (more != nullptr) {
            *more = again;
        }
    };
}

TEST(PercentText, TruncatesTheClampedFractionTimesHundred) {
    // The values pin truncation rather than rounding: 0.999 gives 99.9 and reads 99%, and 0.005
    // gives 0.5 and reads 0%. The stored 0.29f lies just below 0.29, so multiplying it in double
    // would give 28.99… and read 28%; in float the product rounds to 29. NaN must read 0% too.
    const struct {
        float fraction;
        const char* text;
    } cases[] = {
        {0.0f, "0%"},
        {0.85f, "85%"},
        {1.0f, "100%"},
        {1.5f, "100%"},
        {0.29f, "29%"},
        {0.999f, "99%"},
        {0.005f, "0%"},
        {0.07f, "7%"},
        {0.5f, "50%"},
        {-0.2f, "0%"},
        {0.8f, "80%"},
        {0.123456f, "12%"},
        {std::numeric_limits<float>::quiet_NaN(), "0%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(widgets::percent_text(c.fraction), c.text) << c.fraction;
    }
}

TEST(ProgressBar, ReadsItsPercentageAndFillsClamped) {
    GuiDriver gui;
    const struct {
        float fraction;
        const char* text;
        float fill;
    } cases[] = {
        {0.0f, "0%", 0.0f}, {0.85f, "85%", 0.85f}, {1.0f, "100%", 1.0f}, {1.5f, "100%", 1.0f}};
    // An input of 1.5 has to be clamped twice, once for the text (100%) and once for the recorded
    // fill (1.0); checking both catches a clamp that covers only one of them.
    for (const auto& c : cases) {
        const auto record = gui.frame(in_body([&] { widgets::progress_bar(c.fraction); }));
        const auto bars = record.of_kind(Kind::ProgressBar);
        // A fatal check, because the lines below index the first bar.
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_EQ(bars[0]->text, c.text);
        EXPECT_FLOAT_EQ(*bars[0]->fraction, c.fill);
        // As wide as the layout: most of the 680-point window.
        EXPECT_GT(bars[0]->x1 - bars[0]->x0, 600.0f);
    }
}

TEST(Label, DrawsInTheSizeAndColourOfItsLook) {
    GuiDriver gui;
    const struct {
        widgets::Look look;
        float size;
        widgets::Rgb colour;
    } cases[] = {
        {widgets::body(), 13.0f, {210, 210, 210}},
        {widgets::strong(), 13.0f, {255, 255, 255}},
        {widgets::weak().sized(11.0f), 11.0f, {140, 140, 140}},
        {widgets::weak().sized(12.0f), 12.0f, {140, 140, 140}},
        {widgets::body().sized(15.0f), 15.0f, {210, 210, 210}},
        {widgets::strong().sized(18.0f), 18.0f, {255, 255, 255}},
        {widgets::coloured({255, 0, 0}), 13.0f, {255, 0, 0}},
        {widgets::coloured({255, 0, 0}, widgets::Tone::Strong), 13.0f, {255, 0, 0}},
        {widgets::coloured({255, 143, 0}), 13.0f, {255, 143, 0}},
    };
    // The rows show which setting wins. sized changes the size and leaves the tone's colour alone,
    // while an explicit colour beats the tone: red with Tone::Strong stays 255, 0, 0 instead of
    // turning to strong's 255, 255, 255.
    for (const auto& c : cases) {
        const auto record = gui.frame(in_body([&] { widgets::label("Korva 3.1", c.look); }));
        const auto* drawn = record.find("Korva 3.1");
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->kind, Kind::Label);
        EXPECT_FLOAT_EQ(drawn->size, c.size);
        EXPECT_EQ(drawn->colour, c.colour);
        EXPECT_EQ(drawn->area, "body");
    }
}

TEST(Label, ThemeColoursAreTheDocumentedOnes) {
    // The extra parentheses are needed: without them the preprocessor would split the braced value
    // at its commas into further macro arguments.
    EXPECT_EQ(widgets::kErrorColour, (widgets::Rgb{255, 0, 0}));
    EXPECT_EQ(widgets::kWarningColour, (widgets::Rgb{255, 143, 0}));
    EXPECT_NE(widgets::kWeakColour, widgets::kNormalColour);
    EXPECT_NE(widgets::kStrongColour, widgets::kNormalColour);
}

TEST(Heading, IsStrongAtEighteenPoints) {
    GuiDriver gui;
    const auto record = gui.frame(in_body([] { widgets::heading("Korva"); }));
    const auto* drawn = record.find("Korva");
    ASSERT_NE(drawn, nullptr);
    // The kind is checked as well because a strong label sized to 18 points has the same size and
    // tone.
    EXPECT_EQ(drawn->kind, Kind::Heading);
    EXPECT_FLOAT_EQ(drawn->size, 18.0f);
    EXPECT_EQ(drawn->tone, widgets::Tone::Strong);
}

TEST(Layout, RowsGoLeftToRightAndColumnsTopToBottom) {
    GuiDriver gui;
    const auto record = gui.frame(in_body([] {
        widgets::row([] {
            widgets::label("left");
            widgets::separator();
            widgets::column([] {
                widgets::label("upper");
                widgets::label("lower");
            });
        });
        widgets::separator();
        widgets::label("below");
    }));
    const auto* left = record.find("left");
    const auto* upper = record.find("upper");
    const auto* lower = record.find("lower");
    const auto* below = record.find("below");
    ASSERT_TRUE(left && upper && lower && below);
    EXPECT_GT(upper->x0, left->x1);
    // The column starts at the top of its row, level with the label to its left.
    EXPECT_FLOAT_EQ(upper->y0, left->y0);
    EXPECT_FLOAT_EQ(lower->x0, upper->x0);
    EXPECT_GT(lower->y0, upper->y1);
    // Measured from lower, not left: the row is as tall as its tallest child, here the column of
    // two labels.
    EXPECT_GT(below->y0, lower->y1);
    EXPECT_FLOAT_EQ(below->x0, left->x0);

    // The records come in drawing order, so index 0 is the separator inside the row, which stands
    // upright, and index 1 the one in the body, which lies flat across the width.
    const auto separators = record.of_kind(Kind::Separator);
    ASSERT_EQ(separators.size(), 2u);
    EXPECT_TRUE(separators[0]->vertical);
    EXPECT_GT(separators[0]->x0, left->x1);
    EXPECT_LT(separators[0]->x1, upper->x0);
    EXPECT_FALSE(separators[1]->vertical);
    EXPECT_GT(separators[1]->x1 - separators[1]->x0, 600.0f);
}

TEST(Layout, GapAddsItsPointsBetweenWidgets) {
    GuiDriver gui;
    for (float points : {4.0f, 6.0f, 12.0f}) {
        const auto record = gui.frame(in_body([&] {
            widgets::label("a");
            widgets::label("b");
            widgets::gap(points);
            widgets::label("c");
        }));
        const auto* a = record.find("a");
        const auto* b = record.find("b");
        const auto* c = record.find("c");
        ASSERT_TRUE(a && b && c);
        // The ordinary spacing is measured between a and b instead of being written down as a
        // number. If it were 3 points, a gap of 6 would have to put c 9 points below b.
        const float plain = b->y0 - a->y1;
        EXPECT_NEAR((c->y0 - b->y1) - plain, points, 0.01f) << points;
    }
}

TEST(Button, ReportsOneClickInTheReleaseFrameOnlyWhenEnabled) {
    const struct {
        const char* name;
        bool enabled;
        bool group_disabled;
        bool small;
        int clicks;
    } cases[] = {
        {"enabled", true, false, false, 1},
        {"disabled", false, false, false, 0},
        {"in a disabled group", true, true, false, 0},
        {"small", true, false, true, 1},
    };
    for (const auto& c : cases) {
        // A new driver for each case keeps pointer and widget state from one case out of the next.
        GuiDriver gui;
        int frames = 0;
        std::vector<int> click_frames;
        const auto draw = in_body([&] {
            ++frames;
            widgets::disabled_group(c.group_disabled, [&] {
                // The small button is called without an enabled flag, so only the surrounding
                // group could disable it.
                const bool clicked = c.small ? widgets::small_button("重试")
                                             : widgets::button("重试", c.enabled, 15.0f);
                if (clicked) {
                    click_frames.push_back(frames);
                }
            });
        });
        gui.frame(draw);
        const auto record = gui.click("重试", draw);
        // The count right after the click is the number of the last frame the click drew, the one
        // in which the button is released. The two frames drawn next would reveal a click that is
        // reported again.
        const int release_frame = frames;
        gui.frame(draw);
        gui.frame(draw);
        EXPECT_EQ(click_frames.size(), static_cast<std::size_t>(c.clicks)) << c.name;
        // The size check above is not fatal, so an empty list has to be kept from being indexed
        // here.
        if (c.clicks > 0 && !click_frames.empty()) {
            EXPECT_EQ(click_frames[0], release_frame) << c.name;
        }
        const auto* drawn = record.find("重试");
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->kind, c.small ? Kind::SmallButton : Kind::Button) << c.name;
        EXPECT_EQ(drawn->enabled, c.enabled && !c.group_disabled) << c.name;
        EXPECT_FLOAT_EQ(drawn->size, c.small ? 13.0f : 15.0f) << c.name;
    }
}

TEST(Button, EqualTextsInDifferentScopesStayApart) {
    GuiDriver gui;
    std::vector<int> clicked;
    const auto draw = in_body([&] {
        for (int i = 0; i < 3; ++i) {
            // Dear ImGui derives a widget's identity from its label and the enclosing ids, so
            // three buttons with the same text would share one identity without this scope.
            widgets::id_scope(i, [&] {
                if (widgets::small_button("移除")) {
                    clicked.push_back(i);
                }
            });
        }
    });
    gui.frame(draw);
    // The last argument picks among equal texts counting from zero, so 1 is the button drawn with
    // i equal to 1.
    gui.click("移除", draw, 1);
    EXPECT_EQ(clicked, std::vector<int>{1});
    gui.click("移除", draw, 2);
    EXPECT_EQ(clicked, (std::vector<int>{1, 2}));
}

TEST(Checkbox, AClickFlipsTheValueUnlessDisabled) {
    for (bool disabled : {false, true}) {
        GuiDriver gui;
        bool value = true;
        const auto draw =
            in_body([&] { widgets::disabled_group(disabled, [&] { widgets::checkbox(value); }); });
        auto record = gui.frame(draw);
        ASSERT_EQ(record.of_kind(Kind::Checkbox).size(), 1u);
        EXPECT_TRUE(record.of_kind(Kind::Checkbox)[0]->checked);
        EXPECT_EQ(record.of_kind(Kind::Checkbox)[0]->enabled, !disabled);
        gui.click_at(*record.of_kind(Kind::Checkbox)[0], draw);
        // One comparison covers both cases: the value starts true, so a click that works leaves
        // false (disabled is false) and an ignored click leaves true (disabled is true).
        EXPECT_EQ(value, disabled) << "disabled: " << disabled;
        // Drawn again because the earlier record still describes the box before the click.
        record = gui.frame(draw);
        EXPECT_EQ(record.of_kind(Kind::Checkbox)[0]->checked, disabled);
    }
}

TEST(Spinner, AsksForAnotherFrameWhileDrawn) {
    GuiDriver gui;
    bool more = false;
    bool with_spinner = true;
    const auto draw = in_body(
        [&] {
            if (with_spinner) {
                widgets::spinner();
            }
            widgets::label("正在查询");
        },
        &more);
    for (int i = 0; i < 3; ++i) {
        const auto record = gui.frame(draw);
        EXPECT_EQ(record.of_kind(Kind::Spinner).size(), 1u);
        EXPECT_TRUE(more);
    }
    // The closure reads this flag by reference, so the same draw now leaves the spinner out.
    with_spinner = false;
    // The body's height changes once; after that an idle window asks for nothing.
    gui.frame(draw);
    gui.frame(draw);
    gui.frame(draw);
    EXPECT_FALSE(more);
}

TEST(Panels, HeaderAndFooterStayWhileTheBodyScrolls) {
    GuiDriver gui;
    int footer_lines = 1;
    bool more = false;
    // Written out because in_body draws a body and nothing else. The header and footer are placed
    // before the body, which gets the room between them.
    const GuiDriver::Draw draw = [&] {
        widgets::begin_frame();
        widgets::top_panel("header", [] { widgets::heading("top"); });
        widgets::bottom_panel("footer", [&] {
            for (int i = 0; i < footer_lines; ++i) {
                widgets::button("bottom " + std::to_string(i));
            }
        });
        widgets::central_scroll("body", [] {
            for (int i = 0; i < 60; ++i) {
                widgets::label("line " + std::to_string(i));
            }
        });
        more = widgets::end_frame();
    };
    // Lets the panel heights settle first, so that the frame taken as the baseline below is a
    // steady one.
    for (int i = 0; i < 3; ++i) {
        gui.frame(draw);
    }
    EXPECT_FALSE(more);
    const auto before = gui.frame(draw);
    const auto* top = before.find("top");
    const auto* bottom = before.find("bottom 0");
    const auto* first = before.find("line 0");
    ASSERT_TRUE(top && bottom && first);
    EXPECT_EQ(top->area, "header");
    EXPECT_EQ(bottom->area, "footer");
    EXPECT_EQ(first->area, "body");
    EXPECT_LT(top->y1, first->y0);
    EXPECT_GT(bottom->y1, 520.0f);
    EXPECT_LT(bottom->y1, 560.0f);
    // Lines outside the view are still recorded, only marked as not visible. Sixty lines of
    // 13-point text need about 780 points, more than the window has.
    EXPECT_FALSE(before.find("line 59")->visible);

    const auto after = gui.wheel(340.0f, 300.0f, -5.0f, draw);
    EXPECT_LT(after.find("line 0")->y0, first->y0);
    EXPECT_FLOAT_EQ(after.find("top")->y0, top->y0);
    EXPECT_FLOAT_EQ(after.find("bottom 0")->y0, bottom->y0);

    // A taller footer grows upwards and the body ends above it.
    footer_lines = 2;
    gui.frame(draw);
    // The frame in which the footer grows must ask for another one; two frames later the layout
    // has settled and the request is gone.
    EXPECT_TRUE(more);
    gui.frame(draw);
    const auto grown = gui.frame(draw);
    EXPECT_LT(grown.find("bottom 0")->y0, bottom->y0);
    // The new last button takes over the band between 520 and 560 where the single button stood,
    // which shows that the footer's lower edge stayed in place.
    EXPECT_GT(grown.find("bottom 1")->y1, 520.0f);
    EXPECT_LT(grown.find("bottom 1")->y1, 560.0f);
    EXPECT_FALSE(more);
}

}  // namespace
