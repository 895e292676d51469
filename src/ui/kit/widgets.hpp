// The few widget kinds the window is made of, over Dear ImGui. The drawing code is written in
// these words only. Everything a frame draws can be recorded (ui/kit/record.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/fonts.hpp"

namespace widgets {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The dark theme's text colours, and the error and warning colours (palette() has the colours of
// the appearance in use).
inline constexpr Rgb kNormalColour{210, 210, 210};
inline constexpr Rgb kStrongColour{255, 255, 255};
inline constexpr Rgb kWeakColour{140, 140, 140};
inline constexpr Rgb kErrorColour{255, 0, 0};
inline constexpr Rgb kWarningColour{255, 143, 0};
// The ring around the control the keyboard has focused.
inline constexpr Rgb kFocusColour{120, 170, 255};

enum class Tone : std::uint8_t { Normal, Strong, Weak };

// How a label looks: its size in points, its tone, and a colour that overrides the tone's.
struct Look {
    float size = fonts::kBodySize;
    Tone tone = Tone::Normal;
    std::optional<Rgb> colour;
    // Wrapped lines stand under the text after the first space, not under the text's start:
    // for a bullet and its text.
    bool hanging = false;

    constexpr Look sized(float points) const {
        Look look = *this;
        look.size = points;
        return look;
    }
    constexpr Look hang() const {
        Look look = *this;
        look.hanging = true;
        return look;
    }
};

// The text styles: body (the default), strong, weak, and a colour of its own.
constexpr Look body() {
    return Look{};
}
constexpr Look strong() {
    Look look;
    look.tone = Tone::Strong;
    return look;
}
constexpr Look weak() {
    Look look;
    look.tone = Tone::Weak;
    return look;
}
constexpr Look coloured(Rgb colour, Tone tone = Tone::Normal) {
    Look look;
    look.tone = tone;
    look.colour = colour;
    return look;
}

// Keyboard: Tab and Shift-Tab move the focus through the enabled controls in reading order,
// Space and Return activate the focused control; with no control focused, Return presses the
// view's primary button, its default. Escape means what the view makes of it (escape_pressed).
// The run loop hands every press over here; the next frame acts on it.
enum class Key : std::uint8_t { Tab, Space, Return, Escape };
void press_key(Key key, bool shift = false);
// True in the frame that acts on an Escape press.
bool escape_pressed();
// Forgets the focus and the keys not yet acted on: for a new context, as a new window starts.
void forget_focus();
// Called by a control that takes itself away when pressed (a row's remove button), in the frame it
// reports the press: when it has the keyboard focus, the control that comes to stand at its place
// in the reading order takes the focus, so that Tab goes on from there rather than from the top.
void pass_focus_on();

// Actions from outside the window's input, such as a screen reader's: the control of this
// identity (Drawn::control) is pressed, or takes the keyboard focus, in the next frame, as if the
// keyboard had done it. A control no longer drawn or disabled then ignores it.
void press_control(std::uint32_t control);
void focus_control(std::uint32_t control);

// The colours of one appearance. Text keeps at least 4.5:1 against what it is drawn on (WCAG AA):
// the three tones, the error and warning colours on the background, the text of buttons on
// theirs, the primary button's text on its blue, the percentage on the progress bar; the focus
// ring keeps 3:1 against the background.
struct Palette {
    Rgb normal, strong, weak, error, warning, focus;
    Rgb background;                                // of the panels
    Rgb button, button_hovered, button_active;     // and the normal text on them
    Rgb primary, primary_hovered, primary_active;  // the primary button, with its text
    Rgb primary_text;
    Rgb box, box_hovered, box_active, check_mark;  // a checkbox's square and tick
    Rgb progress;                                  // the bar's fill, the percentage over it
    Rgb border, scrollbar_grab;
    Rgb clear;  // behind the panels
};

// The system's appearance: light or dark, and more contrast where the system asks for it.
enum class Appearance : std::uint8_t { Dark, Light };
const Palette& palette_of(Appearance appearance, bool more_contrast);
// The palette in use.
const Palette& palette();

// Sets the window's theme on the current context: when the context is made (dark, as without an
// answer from the system), and again when the system's appearance changes.
void apply_theme(Appearance appearance = Appearance::Dark, bool more_contrast = false);

// Frame bracket: begin_frame forgets the last frame's requests; end_frame
// says whether the window must draw another frame soon without input (a spinner turns, new
// characters reach the font atlas, a panel changed height).
void begin_frame();
bool end_frame();
// After end_frame: a panel's height changed in this frame, so its layout followed the last
// frame's height. Drawing the frame again before showing it gives the settled layout.
bool panels_changed();

// Panels: a header across the top and a footer across the bottom, both as tall as their content,
// and the scrolling body between them. Declare the header and the footer before the body.
void top_panel(std::string_view id, const std::function<void()>& content);
void bottom_panel(std::string_view id, const std::function<void()>& content);
void central_scroll(std::string_view id, const std::function<void()>& content);

// Layouts: widgets left to right, or top to bottom (left-aligned).
void row(const std::function<void()>& content);
void column(const std::function<void()>& content);
// A row that ends in a small button standing at the layout's right end, whatever the widgets
// before it show: they take the room left of it (a label breaks into lines there), so the button
// stays in place while their texts change. True in the frame in which the button is clicked.
bool row_with_end_button(const std::function<void()>& content, std::string_view button_text);
// Everything inside is drawn greyed and reports no click when `disabled`.
void disabled_group(bool disabled, const std::function<void()>& content);
// Widgets with equal texts inside different scopes stay apart.
void id_scope(int id, const std::function<void()>& content);

// N points of empty space along the layout.
void gap(float points);
void label(std::string_view text, const Look& look = {});
void heading(std::string_view text);
// True in the frame in which the button is clicked; a disabled button is greyed and never is.
bool button(std::string_view text, bool enabled = true, float size = fonts::kBodySize);
// The same in the primary action's colour: one per view, so the next step stands out. It is the
// view's default button as well: Return presses it while no control has the keyboard focus.
bool primary_button(std::string_view text, bool enabled = true, float size = fonts::kBodySize);
bool small_button(std::string_view text);
// A checkbox without text; a click flips `value` and returns true.
bool checkbox(bool& value);
// The widgets drawn inside, top to bottom, are the label of a checkbox of `value`: a click on
// them flips it as a click on the box does. No control of its own for the keyboard, which reaches
// the box. Inert inside a disabled group.
void checkbox_label(bool& value, const std::function<void()>& content);
// The labels drawn inside are read as the lines under the label of the control drawn last
// (a checkbox's folder line): its description, not texts of their own.
void describe_last_control(const std::function<void()>& content);
// The labels drawn inside are the items of one list.
void list(const std::function<void()>& content);
void spinner();
// A bar as wide as the layout, filled to `fraction` (clamped into 0..1), reading its percentage.
void progress_bar(float fraction);
// A line across the layout: vertical inside a row, horizontal in a column.
void separator();

// The percentage a progress bar reads: the clamped fraction times 100, truncated, then "%".
std::string percent_text(float fraction);

}  // namespace widgets
