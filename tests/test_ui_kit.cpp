/*
 * Exercises an ImGui widget kit by drawing simulated frames and checking what was recorded about
 * them: text, kind, position, colour, size and state of the drawn items. A test hands a draw
 * callback to GuiDriver, which runs it for a plain frame, a click, a key press or a turn of the
 * wheel, and the test then looks items up in the returned record by text or kind. Callbacks
 * capture test variables by reference, so a test can change its input between frames and read
 * clicks back. Several tests draw extra frames so that layout settles before they compare.
 * Percentage text, line breaking, icon pixels and palette contrast are checked by calling the
 * functions or reading the data directly.
 */
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "support/gui_driver.hpp"
#include "ui/kit/fonts.hpp"
#include "ui/kit/internal/line_break.hpp"
#include "ui/kit/record.hpp"
#include "ui/kit/widgets.hpp"
#include "ui/kit/window_icon.hpp"
#include "words/archive_fault.hpp"
#include "words/words.hpp"

namespace {

using testing_support::GuiDriver;
using widgets::Kind;

// Draws `content` as the body of a frame of panels; stores whether another frame was asked for.
GuiDriver::Draw in_body(const std::function<void()>& content, bool* more = nullptr) {
    // The returned draw holds its own copy of `content`, so a temporary lambda may be passed in.
    // What that lambda captured by reference, and `more`, must still exist whenever the draw runs.
    return [content, more] {
        widgets::begin_frame();
        widgets::central_scroll("body", content);
        const bool again = widgets::end_frame();
        if (more != nullptr) {
            *more = again;
        }
    };
}

// The product has to be taken in more than float precision before it is cut. 0.29f is about
// 0.28999999, so the exact product is 28.999999 and gives 28%, while a float product would round
// to 29.0 and give 29%. In the same way 0.01f must give 0%. NaN is neither below 0 nor above 1, so
// plain range comparisons let it through, and converting it to an integer is undefined; it has to
// come out as 0%.
TEST(PercentText, TruncatesTheClampedFractionTimesHundred) {
    const struct {
        float fraction;
        const char* text;
    } cases[] = {
        {0.0f, "0%"},
        {0.85f, "85%"},
        {1.0f, "100%"},
        {1.5f, "100%"},
        // The fraction as the float holds it: 0.29f, 0.53f and 0.59f lie just below their
        // decimals, 0.85f and 0.8f just above.
        {0.29f, "28%"},
        {0.53f, "52%"},
        {0.59f, "58%"},
        {0.999f, "99%"},
        {std::nextafter(1.0f, 0.0f), "99%"},
        {0.01f, "0%"},
        {0.0100001f, "1%"},
        {std::numeric_limits<float>::denorm_min(), "0%"},
        {0.005f, "0%"},
        {0.07f, "7%"},
        {0.5f, "50%"},
        {-0.2f, "0%"},
        {0.8f, "80%"},
        {0.123456f, "12%"},
        {std::numeric_limits<float>::quiet_NaN(), "0%"},
    };
    // The fraction is added to the failure message because several cases expect the same text.
    for (const auto& c : cases) {
        EXPECT_EQ(widgets::percent_text(c.fraction), c.text) << c.fraction;
    }
}

// The text and the filled part are recorded separately, so both are checked for the clamp: 1.5 has
// to read 100% and also fill exactly 1.0.
TEST(ProgressBar, ReadsItsPercentageAndFillsClamped) {
    GuiDriver gui;
    const struct {
        float fraction;
        const char* text;
        float fill;
    } cases[] = {
        {0.0f, "0%", 0.0f}, {0.85f, "85%", 0.85f}, {1.0f, "100%", 1.0f}, {1.5f, "100%", 1.0f}};
    for (const auto& c : cases) {
        const auto record = gui.frame(in_body([&] { widgets::progress_bar(c.fraction); }));
        const auto bars = record.of_kind(Kind::ProgressBar);
        // Finding exactly one bar in each round also shows that a record holds its own frame and
        // does not pile up earlier ones. The assertion stops the test before the index below could
        // run past an empty list.
        ASSERT_EQ(bars.size(), 1u);
        EXPECT_EQ(bars[0]->text, c.text);
        EXPECT_FLOAT_EQ(*bars[0]->fraction, c.fill);
        // As wide as the layout: most of the 680-point window.
        EXPECT_GT(bars[0]->x1 - bars[0]->x0, 600.0f);
    }
}

// A look carries size and colour independently: sized() changes the points and leaves the colour,
// and an explicit colour wins over the Strong tone, so red stays {255, 0, 0} instead of turning
// white. Looks without sized() come out at 13 points. The test applies no theme itself, so the
// greys are those of the appearance the driver begins with.
TEST(Label, DrawsInTheSizeAndColourOfItsLook) {
    // One driver serves the whole table, since a label keeps nothing between frames that a later
    // case could trip over.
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
    for (const auto& c : cases) {
        const auto record = gui.frame(in_body([&] { widgets::label("Korva 3.1", c.look); }));
        const auto* drawn = record.find("Korva 3.1");
        // A label that was not drawn gives a null pointer, which must end the test before the
        // fields are read.
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->kind, Kind::Label);
        EXPECT_FLOAT_EQ(drawn->size, c.size);
        EXPECT_EQ(drawn->colour, c.colour);
        EXPECT_EQ(drawn->area, "body");
    }
}

// The error and warning colours are pinned to exact values; weak and strong just have to differ
// from normal, so their shades can be tuned without touching this test.
TEST(Label, ThemeColoursAreTheDocumentedOnes) {
    EXPECT_EQ(widgets::kErrorColour, (widgets::Rgb{255, 0, 0}));
    EXPECT_EQ(widgets::kWarningColour, (widgets::Rgb{255, 143, 0}));
    EXPECT_NE(widgets::kWeakColour, widgets::kNormalColour);
    EXPECT_NE(widgets::kStrongColour, widgets::kNormalColour);
}

// A strong label at 18 points looks the same on screen, so the kind is what tells a heading apart
// in the record.
TEST(Heading, IsStrongAtEighteenPoints) {
    GuiDriver gui;
    const auto record = gui.frame(in_body([] { widgets::heading("Korva"); }));
    const auto* drawn = record.find("Korva");
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->kind, Kind::Heading);
    EXPECT_FLOAT_EQ(drawn->size, 18.0f);
    EXPECT_EQ(drawn->tone, widgets::Tone::Strong);
}

// Coordinates grow to the right and downwards, so "after" means a larger x0 or y0. A separator
// takes its direction from the layout around it: vertical inside a row, horizontal across the body
// outside one.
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
    // The pointers are checked together because each comparison below reads two of them.
    ASSERT_TRUE(left && upper && lower && below);
    EXPECT_GT(upper->x0, left->x1);
    // The column starts level with the label beside it, so the first line of a column lines up
    // with its row.
    EXPECT_FLOAT_EQ(upper->y0, left->y0);
    EXPECT_FLOAT_EQ(lower->x0, upper->x0);
    EXPECT_GT(lower->y0, upper->y1);
    // The row ends below its tallest member, the column, so "below" must clear "lower" and not
    // merely "left".
    EXPECT_GT(below->y0, lower->y1);
    EXPECT_FLOAT_EQ(below->x0, left->x0);

    // Items of a kind come in the order drawn: index 0 is the separator inside the row, index 1
    // the one after it.
    const auto separators = record.of_kind(Kind::Separator);
    ASSERT_EQ(separators.size(), 2u);
    EXPECT_TRUE(separators[0]->vertical);
    EXPECT_GT(separators[0]->x0, left->x1);
    EXPECT_LT(separators[0]->x1, upper->x0);
    EXPECT_FALSE(separators[1]->vertical);
    EXPECT_GT(separators[1]->x1 - separators[1]->x0, 600.0f);
}

// A gap must add its points once, on top of the usual spacing, without bringing a second spacing
// of its own.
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
        // The usual spacing is measured between a and b instead of being written down, so a change
        // of style does not break the test. With a spacing of s and a gap of 6, c starts s + 6
        // below b, and the subtraction leaves 6.
        const float plain = b->y0 - a->y1;
        EXPECT_NEAR((c->y0 - b->y1) - plain, points, 0.01f) << points;
    }
}

// A click must be reported once, in the frame where the mouse button comes up. A button is off if
// its own flag or the group around it says so, and it then reports nothing.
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
        // A new driver for each case keeps the mouse state and frame count of one case out of the
        // next.
        GuiDriver gui;
        int frames = 0;
        std::vector<int> click_frames;
        const auto draw = in_body([&] {
            // Counting the draws gives each frame a number, so a reported click can be tied to the
            // frame it came in.
            ++frames;
            widgets::disabled_group(c.group_disabled, [&] {
                const bool clicked = c.small ? widgets::small_button("重试")
                                             : widgets::button("重试", c.enabled, 15.0f);
                if (clicked) {
                    click_frames.push_back(frames);
                }
            });
        });
        gui.frame(draw);
        const auto record = gui.click("重试", draw);
        // Read straight after click() returns, this is the number of the last frame the click
        // drew, which is the release. The two frames that follow would reveal a click reported a
        // second time or too late.
        const int release_frame = frames;
        gui.frame(draw);
        gui.frame(draw);
        EXPECT_EQ(click_frames.size(), static_cast<std::size_t>(c.clicks)) << c.name;
        // EXPECT_EQ lets the test go on after a failure, so the list is checked again before its
        // first entry is read.
        if (c.clicks > 0 && !click_frames.empty()) {
            EXPECT_EQ(click_frames[0], release_frame) << c.name;
        }
        const auto* drawn = record.find("重试");
        ASSERT_NE(drawn, nullptr);
        EXPECT_EQ(drawn->kind, c.small ? Kind::SmallButton : Kind::Button) << c.name;
        // The button in the disabled group passes true for itself and must still be recorded as
        // disabled.
        EXPECT_EQ(drawn->enabled, c.enabled && !c.group_disabled) << c.name;
        EXPECT_FLOAT_EQ(drawn->size, c.small ? 13.0f : 15.0f) << c.name;
    }
}

// ImGui derives a widget's identity from its label and the ids around it. Three buttons with the
// same text would therefore share one identity, and the scope number is what keeps their clicks
// apart.
TEST(Button, EqualTextsInDifferentScopesStayApart) {
    GuiDriver gui;
    std::vector<int> clicked;
    const auto draw = in_body([&] {
        for (int i = 0; i < 3; ++i) {
            widgets::id_scope(i, [&] {
                if (widgets::small_button("移除")) {
                    clicked.push_back(i);
                }
            });
        }
    });
    gui.frame(draw);
    // The last argument picks among equal texts, counted from zero, so 1 is the second button and
    // reports i = 1.
    gui.click("移除", draw, 1);
    EXPECT_EQ(clicked, std::vector<int>{1});
    gui.click("移除", draw, 2);
    // The list keeps the first click, so a stray report from another button would show up as an
    // extra entry.
    EXPECT_EQ(clicked, (std::vector<int>{1, 2}));
}

// The checkbox has no text to search for, so it is found by its kind and clicked through its
// recorded item.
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
        // The value starts as true. An enabled box flips to false and a disabled one stays true,
        // so in both rounds the expected value equals `disabled`.
        EXPECT_EQ(value, disabled) << "disabled: " << disabled;
        // The value is drawn again because the earlier record still shows the tick from before the
        // click.
        record = gui.frame(draw);
        EXPECT_EQ(record.of_kind(Kind::Checkbox)[0]->checked, disabled);
    }
}

// An animation needs frames even when no input arrives, so a drawn spinner must keep the request
// up. Once it is gone the request has to stop, or an idle window would redraw forever.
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
    with_spinner = false;
    // The body's height changes once; after that an idle window asks for nothing.
    gui.frame(draw);
    gui.frame(draw);
    gui.frame(draw);
    EXPECT_FALSE(more);
}

// The header and footer are drawn before the body so that the body can take the space left between
// them. The test covers two things: scrolling moves the body alone, and a footer that changes
// height needs further frames before the layout is right.
TEST(Panels, HeaderAndFooterStayWhileTheBodyScrolls) {
    GuiDriver gui;
    int footer_lines = 1;
    bool more = false;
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
    // The panels get three frames to settle, and the idle state is checked before positions are
    // taken as the reference.
    for (int i = 0; i < 3; ++i) {
        gui.frame(draw);
    }
    EXPECT_FALSE(more);
    // The record is kept in its own variable because the pointers taken from it are compared with
    // later frames and must stay valid until the end of the test.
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
    // Sixty lines do not fit, yet the last one is still recorded with visible set to false. Lines
    // scrolled out of sight can therefore be looked up.
    EXPECT_FALSE(before.find("line 59")->visible);

    const auto after = gui.wheel(340.0f, 300.0f, -5.0f, draw);
    EXPECT_LT(after.find("line 0")->y0, first->y0);
    EXPECT_FLOAT_EQ(after.find("top")->y0, top->y0);
    EXPECT_FLOAT_EQ(after.find("bottom 0")->y0, bottom->y0);

    // A taller footer grows upwards and the body ends above it.
    footer_lines = 2;
    gui.frame(draw);
    // The frame that meets the second line must ask for another one, since the new height is not
    // yet settled. Two more frames follow, after which the request has to be gone.
    EXPECT_TRUE(more);
    gui.frame(draw);
    const auto grown = gui.frame(draw);
    // The footer's lower edge stays put, so the extra line pushes the first button up while the
    // new one takes the place near the window's bottom.
    EXPECT_LT(grown.find("bottom 0")->y0, bottom->y0);
    EXPECT_GT(grown.find("bottom 1")->y1, 520.0f);
    EXPECT_LT(grown.find("bottom 1")->y1, 560.0f);
    EXPECT_FALSE(more);
}

}  // namespace

namespace {

// Which control of a frame wears the focus ring: its text ("" for a checkbox), or nothing.
std::optional<std::string> focused_text(const widgets::Record& record) {
    for (const auto& item : record.items) {
        if (item.focused) {
            return item.text;
        }
    }
    return std::nullopt;
}

}  // namespace

// The steps form one walk, each starting from the focus the previous one left. Five Tabs go
// checkbox, 甲, 丙, 安装 and back to the checkbox, and two Tabs with Shift then go back over 安装 to 丙.
// The reading order must come from the place on screen, not from the order of drawing.
TEST(Keyboard, TabWalksTheEnabledControlsInReadingOrderAndSpaceOrReturnActivates) {
    GuiDriver gui;
    bool ticked = false;
    std::vector<std::string> clicked;
    const auto button = [&](const char* text, bool enabled = true) {
        if (widgets::button(text, enabled)) {
            clicked.emplace_back(text);
        }
    };
    // The footer is drawn before the body, as in the window; a reader meets the body first.
    const GuiDriver::Draw draw = [&] {
        widgets::begin_frame();
        widgets::top_panel("header", [] { widgets::label("标题"); });
        widgets::bottom_panel("footer", [&] { button("安装"); });
        widgets::central_scroll("body", [&] {
            widgets::checkbox(ticked);
            widgets::row([&] {
                button("甲");
                button("乙", false);
                button("丙");
            });
        });
        widgets::end_frame();
    };
    auto record = gui.frame(draw);
    EXPECT_EQ(focused_text(record), std::nullopt) << "no ring before the keyboard is used";

    using widgets::Key;
    const struct {
        Key key;
        bool shift;
        std::optional<std::string> focused;
    } steps[] = {
        {Key::Tab, false, ""},                                // the checkbox
        {Key::Tab, false, "甲"},                              // 乙 is disabled
        {Key::Tab, false, "丙"},  {Key::Tab, false, "安装"},  // the footer last
        {Key::Tab, false, ""},                                // and round again
        {Key::Tab, true, "安装"}, {Key::Tab, true, "丙"},
    };
    for (const auto& step : steps) {
        record = gui.press(step.key, draw, step.shift);
        EXPECT_EQ(focused_text(record), step.focused);
    }
    EXPECT_TRUE(clicked.empty()) << "moving the focus activates nothing";

    // The walk ended on 丙, so Space has to activate that button.
    record = gui.press(Key::Space, draw);
    EXPECT_EQ(clicked, std::vector<std::string>{"丙"});
    gui.press(Key::Tab, draw, true);  // 甲
    gui.press(Key::Return, draw);
    EXPECT_EQ(clicked, (std::vector<std::string>{"丙", "甲"}));
    // A further frame without input shows that the key press does not carry over into the next
    // frame.
    gui.frame(draw);
    EXPECT_EQ(clicked.size(), 2u) << "one press, one activation";

    gui.press(Key::Tab, draw, true);  // the checkbox
    gui.press(Key::Space, draw);
    EXPECT_TRUE(ticked);
    // Return toggles the box like Space does: the value went from false to true, and this press
    // brings it back.
    gui.press(Key::Return, draw);
    EXPECT_FALSE(ticked);
}

// Keys must not reach a button before Tab has given it the focus. A mouse click works whether or
// not the ring is shown, and takes the ring away.
TEST(Keyboard, ActivationWithoutFocusDoesNothingAndAClickHidesTheRing) {
    GuiDriver gui;
    int clicks = 0;
    const auto draw = in_body([&] { clicks += widgets::button("重试") ? 1 : 0; });
    gui.frame(draw);
    gui.press(widgets::Key::Space, draw);
    gui.press(widgets::Key::Return, draw);
    EXPECT_EQ(clicks, 0);
    auto record = gui.press(widgets::Key::Tab, draw);
    EXPECT_EQ(focused_text(record), "重试");
    record = gui.click("重试", draw);
    EXPECT_EQ(clicks, 1);
    // The ring is looked for in a fresh frame after the click, when the switch from keyboard to
    // mouse has taken effect.
    EXPECT_EQ(focused_text(gui.frame(draw)), std::nullopt);
}

namespace {

// Lines as texts, every character one unit wide (a CJK character two, as it looks).
std::vector<std::string> lines_of(std::string_view text, float width, float indent = 0.0f) {
    // The lead byte of a UTF-8 character gives its length, so the loop steps over whole
    // characters. Characters of three or more bytes count two units, which covers Chinese text and
    // full-width punctuation, while the two-byte "·" counts one. "4 个文件" is thus 1 + 1 + 2 + 2 + 2
    // = 8 units.
    const widgets::Measure measure = [](std::string_view piece) {
        float units = 0;
        for (std::size_t i = 0; i < piece.size();) {
            const auto lead = static_cast<unsigned char>(piece[i]);
            const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            units += length >= 3 ? 2.0f : 1.0f;
            i += length;
        }
        return units;
    };
    std::vector<std::string> out;
    // Spans are byte offsets into `text`, with `end` just past the last byte. They are copied into
    // strings here so that they can be compared with the expected lines.
    for (const auto& span : widgets::break_lines(text, width, measure, indent)) {
        out.emplace_back(text.substr(span.begin, span.end - span.begin));
    }
    return out;
}

}  // namespace

// Punctuation rules can pull a character down although it would fit. In "安装完成。接下来" at 8 units,
// 安装完成 fills the line exactly, but then "。" would start the next one, so 成 moves down with it. In
// "未安装（未找到）" the opening bracket would still fit at the end of the first line and moves down as
// well.
TEST(LineBreak, BreaksAtSpacesBetweenCjkAndAfterPathSeparatorsOnly) {
    using Lines = std::vector<std::string>;
    // Error numbers bind more tightly than ordinary spaces. At 14 units "只读 (os error" would fit
    // exactly, but the bracket group of 13 units has to move down whole. At 33 units the long
    // full-width group of 38 cannot stay whole; its first line takes 28, and "os" would still fit
    // at 31, yet the clause "os error 30）" stays together.
    const struct {
        const char* name;
        const char* text;
        float width;
        Lines lines;
    } cases[] = {
        {"fits", "当前版本 9.9.9", 40, {"当前版本 9.9.9"}},
        {"a version stays whole", "已安装 Korva 9.9.9", 14, {"已安装 Korva", "9.9.9"}},
        {"a number stays whole", "还有 223150569 字节", 11, {"还有", "223150569", "字节"}},
        {"a count stays with its measure word", "写入 4 个文件", 8, {"写入", "4 个文件"}},
        {"a word stays whole", "打开 SketchUp，在菜单栏", 14, {"打开", "SketchUp，在菜", "单栏"}},
        {"between CJK characters", "首次使用需要登录", 8, {"首次使用", "需要登录"}},
        {"no line starts with closing punctuation",
         "安装完成。接下来",
         8,
         {"安装完", "成。接下", "来"}},
        {"no line ends with opening punctuation",
         "未安装（未找到）",
         8,
         {"未安装", "（未找", "到）"}},
        {"paths break after separators",
         "/Users/ann/Library/Application Support/SketchUp",
         20,
         {"/Users/ann/Library/", "Application Support/", "SketchUp"}},
        {"a piece wider than the line breaks inside", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {"line breaks of the text", "修复若干问题\nfix 1.2", 40, {"修复若干问题", "fix 1.2"}},
        {"spaces at a break are dropped", "a   b", 1, {"a", "b"}},
        {"empty", "", 10, {""}},
        {"a bracketed error number stays whole",
         "只读 (os error 30)",
         14,
         {"只读", "(os error 30)"}},
        {"after a colon too",
         "无法写入：Read-only file system (os error 30)",
         40,
         {"无法写入：Read-only file system", "(os error 30)"}},
        {"a bracket group wider than the line still breaks",
         "(os error 30)",
         6,
         {"(os er", "ror 3", "0)"}},
        {"a system's words in full-width brackets stay whole",
         "只读（Read-only, os error 30）",
         28,
         {"只读", "（Read-only, os error 30）"}},
        {"of a long group in full-width brackets the error number's clause stays whole",
         "只读（Read-only file system, os error 30）",
         33,
         {"只读（Read-only file system,", "os error 30）"}},
        {"a long bracket group breaks at its spaces",
         "x (one two three four five six seven eight nine)",
         20,
         {"x (one two three", "four five six seven", "eight nine)"}},
    };
    // The punctuation rule holds even where a piece is cut inside. With 6 units "(os error 30)"
    // first gives "(os er"; "ror 30" would fit next, but ")" would then start a line, so the 0
    // goes down with it.
    for (const auto& c : cases) {
        EXPECT_EQ(lines_of(c.text, c.width), c.lines) << c.name;
    }
}

TEST(LineBreak, ContinuationLinesHaveTheIndentLessRoom) {
    // "· " is two units: the lines after the first have two units less.
    EXPECT_EQ(lines_of("· aaa bbb ccc", 9, 2), (std::vector<std::string>{"· aaa bbb", "ccc"}));
    // "· aaaa bbbb" needs 11 units and does not fit in 10. The next lines have 10 - 2 = 8, so
    // "bbbb cccc" with its 9 units breaks too, although it would fit in the full width.
    EXPECT_EQ(lines_of("· aaaa bbbb cccc", 10, 2),
              (std::vector<std::string>{"· aaaa", "bbbb", "cccc"}));
}

// Every failure the window can show, with a long path, at the narrowest window's body width
// and a sweep of narrower ones (a hanging bullet, a block's inset): no line starts with closing
// punctuation, and "os error N" always stands on one line.
TEST(LineBreak, WindowTextsStartNoLineWithClosingPunctuation) {
    const std::string path =
        "/Users/王小明/Library/Application Support/SketchUp 2024/SketchUp/Plugins/Korva/"
        "一个相当长的子目录名字/assets";
    const auto os = [](int e) { return text::os_error(e); };
    const std::vector<std::string> texts = {
        words::temp_dir_failed(os(EROFS)),
        words::size_mismatch(12'345'678, 12'345'679),
        words::digest_mismatch(std::string(64, 'a'), std::string(64, 'b')),
        words::temp_file_create_failed(path + "/korva.rbz", os(EACCES)),
        words::temp_file_write_failed(os(ENOSPC)),
        words::flush_failed(os(EIO)),
        words::download_refused(404),
        words::download_failed(words::connection_reset("releases.example.com")),
        words::download_interrupted(words::transfer_stalled("30")),
        words::temp_dir_not_private(path),
        words::connect_failed(words::connect_timed_out("releases.example.com", "15")),
        words::response_read_failed(os(ECONNRESET)),
        words::package_unreadable(path + "/korva.rbz", os(ENOENT)),
        words::package_read_failed(os(EIO)),
        words::package_open_failed(os(EACCES)),
        words::not_rbz("不是 ZIP 文件"),
        words::package_damaged("条目 Korva/main.rb 的 CRC-32 不符"),
        words::illegal_path("../../../etc/evil.rb"),
        std::string(words::kNotKorva),
        words::plugins_dir_failed(path, os(EROFS)),
        words::old_folder_remove_failed(path + "/.Korva-upgrading", os(EBUSY)),
        words::old_entry_remove_failed(path + "/Korva.rb", os(EPERM)),
        words::extract_failed("数据损坏"),
        words::file_write_failed(path + "/Korva/lib/main.rb",
                                 words::archive_fault_text(words::ArchiveFault::crc_mismatch)),
        words::old_version_kept(words::new_version_place_failed(path, os(EROFS)), path),
        words::folder_create_failed(path + "/Korva/lib", os(EROFS)),
        words::file_create_failed(path + "/Korva/lib/main.rb", os(EACCES)),
        words::file_write_failed(path + "/Korva/lib/main.rb", os(ENOSPC)),
        words::folder_busy(path),
        words::folder_lock_failed(path, os(ENOLCK)),
        std::string(words::kResultBullet) + words::result_line(path, "3.1.0", "3.2.0", 12),
        std::string(words::kResultBullet) + words::result_line(path, std::nullopt, "3.2.0", 4),
    };
    GuiDriver gui(560.0f, 400.0f);  // the window's smallest size
    float room = 0.0f;
    // The labels themselves, until every glyph is in the atlas and measures as drawn.
    bool more = true;
    // Eight frames are the upper limit, so a kit that keeps asking for frames cannot hang the
    // test.
    for (int frame = 0; frame < 8 && more; ++frame) {
        gui.frame(in_body(
            [&] {
                // The room is the distance from the place where the first label starts to the
                // right edge of the content. Each frame overwrites it, so the value of the last
                // frame is the one used.
                room = ImGui::GetContentRegionMaxAbs().x - ImGui::GetCursorScreenPos().x;
                for (const auto& t : texts) {
                    widgets::label(t);
                }
            },
            &more));
    }
    // The sweep below goes down by almost 160 points, so this bound keeps every tested width above
    // 140.
    ASSERT_GT(room, 300.0f);
    ImFont* font = fonts::font_of_size(fonts::kBodySize);
    ASSERT_NE(font, nullptr);
    // The pieces are views into longer strings without a terminating zero, so the end pointer must
    // be passed along. The unlimited width and the wrap width of 0 make the font return the plain
    // width of one line.
    const widgets::Measure measure = [&](std::string_view piece) {
        return font
            ->CalcTextSizeA(fonts::kBodySize, std::numeric_limits<float>::max(), 0.0f, piece.data(),
                            piece.data() + piece.size())
            .x;
    };
    // UTF-32 makes each mark one element, so a single decoded code point can be searched for.
    const std::u32string_view closing = U",.:;!?)]}%，。、：；！？）」』】》〉”’…％";
    for (const auto& t : texts) {
        // Steps of 3 points over 160 give 54 widths for each text, which moves the break points
        // through many places in it.
        for (float width = room; width > room - 160.0f; width -= 3.0f) {
            SCOPED_TRACE(t + " @ " + std::to_string(width));
            const auto lines = widgets::break_lines(t, width, measure);
            // The first line starts where the text does and not at a break, so the check begins
            // with the second.
            for (std::size_t i = 1; i < lines.size(); ++i) {
                const std::string_view line(t.data() + lines[i].begin,
                                            lines[i].end - lines[i].begin);
                ASSERT_FALSE(line.empty());
                // The line's first code point.
                const auto lead = static_cast<unsigned char>(line[0]);
                const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
                // The mask drops the length bits of the lead byte, and each following byte adds
                // its low six bits. "。" is E3 80 82: 0xE3 & 0x0F is 3, then 3 << 6 is 0xC0, and
                // 0xC0 << 6 plus 2 is 0x3002.
                char32_t first = lead < 0x80 ? lead : lead & (0x7F >> length);
                for (std::size_t k = 1; k < length && k < line.size(); ++k) {
                    first = (first << 6) | (static_cast<unsigned char>(line[k]) & 0x3F);
                }
                EXPECT_EQ(closing.find(first), std::u32string_view::npos) << "line: " << line;
            }
            // "os error " is nine characters long, so the search for the end of the number starts
            // at its first digit. If the digits run to the end of the text, the search returns
            // npos and substr simply stops at the end.
            if (const std::size_t at = t.find("os error "); at != std::string::npos) {
                const std::string group =
                    t.substr(at, t.find_first_not_of("0123456789", at + 9) - at);
                // The group counts as whole if one line contains it completely; a break at either
                // of its spaces would leave no such line.
                bool whole = false;
                for (const auto& span : lines) {
                    whole = whole || std::string_view(t.data() + span.begin, span.end - span.begin)
                                             .find(group) != std::string_view::npos;
                }
                EXPECT_TRUE(whole) << group;
            }
        }
    }
}

// A wrapped label is still recorded as one item with its full text, so both copies are found by
// the whole line. The hanging one has less room after its first line, so it needs at least as many
// lines as the plain one.
TEST(Label, ALongLabelWrapsInsideTheWindow) {
    GuiDriver gui(400.0f, 400.0f);
    const std::string line =
        "· 全新安装 Korva 3.2.0 → /Users/ann/Library/Application Support/SketchUp 2024/SketchUp/"
        "Plugins";
    const auto record = gui.frame(in_body([&] {
        widgets::label(line, widgets::body().hang());
        widgets::label(line);
    }));
    const auto labels = record.find_all(line);
    ASSERT_EQ(labels.size(), 2u);
    // Both wrap onto more lines than one and stay inside the window; the hanging one is as tall.
    for (const auto* label : labels) {
        // One line of text is lower than one and a half times the font size, so passing this
        // height proves at least two lines.
        EXPECT_GT(label->y1 - label->y0, 1.5f * fonts::kBodySize);
        EXPECT_LE(label->x1, 400.0f);
    }
    EXPECT_GE(labels[0]->y1 - labels[0]->y0, labels[1]->y1 - labels[1]->y0);
}

// The window's icon: every size of the drawing, each the tile with its rounded corners clear and
// its middle solid, as the title bar and the task switcher pick from them.
TEST(WindowIcon, HoldsEverySizeOfTheDrawing) {
    using widgets::icon::kImageCount;
    using widgets::icon::kImages;
    // The count must match the list of sizes below, which is indexed by the same counter.
    ASSERT_EQ(kImageCount, 5u);
    const int sizes[] = {16, 32, 48, 64, 128};
    for (std::size_t i = 0; i < kImageCount; ++i) {
        const auto& image = kImages[i];
        SCOPED_TRACE(image.size);
        EXPECT_EQ(image.size, sizes[i]);
        ASSERT_NE(image.pixels, nullptr);
        // Pixels are stored row by row with four bytes each, alpha last. In the 16-pixel image the
        // middle (8, 8) is at (8 * 16 + 8) * 4 + 3 = 547.
        const auto alpha = [&](int x, int y) {
            return image.pixels[(static_cast<std::size_t>(y) * image.size + x) * 4 + 3];
        };
        EXPECT_EQ(alpha(0, 0), 0);
        EXPECT_EQ(alpha(image.size - 1, image.size - 1), 0);
        EXPECT_EQ(alpha(image.size / 2, image.size / 2), 255);
        // The tile is blue where the letter is not, and the letter white.
        const unsigned char* blue =
            &image.pixels[(static_cast<std::size_t>(image.size / 2) * image.size +
                           image.size * 7 / 8) *
                          4];
        // The sample lies on the middle row at seven eighths of the width, for example x = 14 of
        // 16, to the right of the letter. Blue must exceed red by more than 100, which white or
        // grey cannot do.
        EXPECT_GT(blue[2], blue[0] + 100) << int(blue[0]) << " " << int(blue[2]);
    }
}

namespace {

// WCAG 2's contrast ratio of two colours: (L1 + 0.05) / (L2 + 0.05) of their relative luminances.
double contrast(widgets::Rgb a, widgets::Rgb b) {
    const auto luminance = [](widgets::Rgb c) {
        // Channel values are gamma-encoded and must be made linear before they are weighted. The
        // curve has a straight part near black and a power function above it.
        const auto channel = [](std::uint8_t v) {
            const double s = v / 255.0;
            return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // The lighter colour goes on top whichever argument it came from, so the order of text and
    // ground does not matter and the ratio is at least 1. Black on white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

// Text has to reach 4.5:1 and the focus ring and tick 3:1, the WCAG levels for normal text and for
// graphical parts of controls. A colour changed in a palette must hold against each ground it is
// paired with here.
TEST(Theme, TextKeepsItsContrastInEveryAppearance) {
    // The formula on known pairs first: black on white is 21:1, a colour on itself 1:1.
    EXPECT_NEAR(contrast({0, 0, 0}, {255, 255, 255}), 21.0, 1e-9);
    EXPECT_NEAR(contrast({118, 118, 118}, {255, 255, 255}), 4.54, 0.01);

    using widgets::Appearance;
    const struct {
        const char* name;
        Appearance appearance;
        bool more;
    } appearances[] = {{"dark", Appearance::Dark, false},
                       {"light", Appearance::Light, false},
                       {"dark, more contrast", Appearance::Dark, true},
                       {"light, more contrast", Appearance::Light, true}};
    for (const auto& a : appearances) {
        const widgets::Palette& p = widgets::palette_of(a.appearance, a.more);
        // The percentage is paired with both the filled and the empty part of the bar, because the
        // same text can lie over either as the bar grows.
        const struct {
            const char* what;
            widgets::Rgb text;
            widgets::Rgb ground;
            double at_least;
        } pairs[] = {
            {"normal text", p.normal, p.background, 4.5},
            {"strong text", p.strong, p.background, 4.5},
            {"weak text", p.weak, p.background, 4.5},
            {"error text", p.error, p.background, 4.5},
            {"warning text", p.warning, p.background, 4.5},
            {"button text", p.normal, p.button, 4.5},
            {"hovered button text", p.normal, p.button_hovered, 4.5},
            {"pressed button text", p.normal, p.button_active, 4.5},
            {"primary button text", p.primary_text, p.primary, 4.5},
            {"hovered primary button text", p.primary_text, p.primary_hovered, 4.5},
            {"pressed primary button text", p.primary_text, p.primary_active, 4.5},
            {"percentage on the filled bar", p.normal, p.progress, 4.5},
            {"percentage on the empty bar", p.normal, p.box, 4.5},
            {"focus ring", p.focus, p.background, 3.0},
            {"tick in its box", p.check_mark, p.box, 3.0},
        };
        for (const auto& pair : pairs) {
            EXPECT_GE(contrast(pair.text, pair.ground), pair.at_least)
                << a.name << ": " << pair.what << " " << contrast(pair.text, pair.ground);
        }
    }
    // More contrast is more: the normal and weak text gain on their ground.
    for (const Appearance appearance : {Appearance::Dark, Appearance::Light}) {
        const auto& usual = widgets::palette_of(appearance, false);
        const auto& more = widgets::palette_of(appearance, true);
        // Ratios are compared rather than colours, since more contrast means lighter text in the
        // dark appearance and darker text in the light one.
        EXPECT_GT(contrast(more.normal, more.background), contrast(usual.normal, usual.background));
        EXPECT_GT(contrast(more.weak, more.background), contrast(usual.weak, usual.background));
    }
    // The blue primary button is the same in both appearances.
    EXPECT_EQ(widgets::palette_of(Appearance::Light, false).primary,
              widgets::palette_of(Appearance::Dark, false).primary);
}

// The same draw callback is used for both appearances. Its looks are built anew inside each frame,
// so they have to pick up the palette in force at that moment.
TEST(Theme, WidgetsDrawWithTheColoursOfTheAppearanceInUse) {
    GuiDriver gui;
    const auto draw = in_body([] {
        widgets::label("正文");
        widgets::label("次要", widgets::weak());
        widgets::primary_button("开始");
    });
    // The loop ends with Dark, so that is the appearance left applied when the test finishes.
    for (const auto appearance : {widgets::Appearance::Light, widgets::Appearance::Dark}) {
        widgets::apply_theme(appearance);
        const auto& p = widgets::palette_of(appearance, false);
        const auto record = gui.frame(draw);
        EXPECT_EQ(record.find("正文")->colour, p.normal);
        EXPECT_EQ(record.find("次要")->colour, p.weak);
        EXPECT_EQ(record.find("开始")->colour, p.primary_text);
        // The addresses are compared, not the values: palette() has to return the very object that
        // palette_of() gives for this appearance.
        EXPECT_EQ(&widgets::palette(), &p);
        const ImVec4 ground = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
        // ImGui keeps colours as floats from 0 to 1. Adding 0.5 rounds to the nearest step, since
        // a product such as 26.99 would otherwise be cut to 26.
        EXPECT_EQ(static_cast<int>(ground.x * 255.0f + 0.5f), p.background.r);
    }
}
