// What the widget files share: the state of the frame under way and the steps every widget takes.
// Everything runs on the UI thread.
#pragma once

#include <imgui.h>

#include <cfloat>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/kit/fonts.hpp"
#include "ui/kit/record.hpp"
#include "ui/kit/widgets.hpp"

namespace widgets {

struct Layout {
    bool horizontal = false;
    int placed = 0;
    // The next widget of a row starts at this x on screen rather than after the previous one: a
    // button kept at the row's right end.
    std::optional<float> next_x;
};

// A control the keyboard can reach, as the last frame drew it.
struct Focusable {
    ImGuiID id = 0;
    int area_rank = 0;  // header, body, footer: the order a reader meets them in
    std::size_t order = 0;
};

// Keyboard focus, kept from frame to frame: Tab and Shift-Tab move it through the enabled
// controls in reading order (header, body, footer; top to bottom within each), Space and Return
// activate the focused one, and a ring shows it while the keyboard is in use.
struct Focus {
    ImGuiID focused = 0;
    bool visible = false;
    bool activate = false;       // Space or Return in this frame
    bool press_default = false;  // Return in this frame, with no control focused
    bool escape = false;         // Escape in this frame
    bool scroll = false;         // bring the focused control into view
    bool scroll_next = false;    // the same in the next frame
    // The focused control took itself away (pass_focus_on): in this frame, in the last one.
    bool pass_on = false;
    bool passing_on = false;
    // Controls pressed from outside the window's input (press_control), acted on in this frame.
    std::vector<ImGuiID> pressed;
    std::vector<Focusable> last;  // the controls of the last frame
    std::vector<Focusable> now;
};

// What the widgets know about the frame under way. Everything runs on the UI thread.
struct FrameState {
    Record* record = nullptr;
    std::vector<Layout> layouts;
    // Where the room of the widgets being placed ends on the right, on screen, when something
    // stands to their right (a button kept at a row's end); FLT_MAX: at the layout's own edge.
    float room_end = FLT_MAX;
    std::string area;
    float top_used = 0;
    float bottom_used = 0;
    bool more = false;
    bool relayout = false;    // a panel's height changed: this frame's layout is a frame behind
    bool ring_drawn = false;  // around the item drawn last
    bool focus_here = false;  // the item drawn last has the keyboard focus
    int lists = 0;            // lists begun in this frame
    int list = 0;             // the list being drawn, 0 outside one
    Focus focus;
};

FrameState& frame();

ImVec4 to_vec4(Rgb c);
inline ImVec4 rgba(int r, int g, int b, float a = 1.0f) {
    return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a);
}
Rgb colour_of(const Look& look);
bool disabled_now();

// Puts the next widget beside the previous one inside a row.
void place();
// The right edge of the room the next widget may take, on screen.
float room_right();
bool in_row();
// Notes a text the fonts may lack glyphs for: the frame then asks for another.
void note(std::string_view text, float size);

// Runs `draw` with the font of the given size pushed.
template <class F>
void with_font(float size, F&& draw) {
    ImFont* font = fonts::font_of_size(size);
    if (font != nullptr) {
        ImGui::PushFont(font);
    }
    draw();
    if (font != nullptr) {
        ImGui::PopFont();
    }
}

// Reads the keys pressed since the last frame into the focus.
void take_keys(Focus& focus);
// At the end of a frame: hands the focus on when a control took itself away with it. True when
// the next frame must be drawn to show where the focus went.
bool settle_focus(Focus& focus);
// Registers the last drawn item as a control the keyboard reaches; true when the keyboard
// activates it in this frame. Draws the focus ring around it while it has the focus.
bool focusable_item(bool enabled);

// Adds the last ImGui item to the record.
void record(Drawn drawn, bool enabled);
// How many widgets the record holds so far.
std::size_t recorded();
// The labels recorded from `from` on are read as part of the control recorded before them: the
// first one as its name when `first_is_name` (and it has none yet), the others as its
// description's lines.
void fold_labels(std::size_t from, bool first_is_name);

}  // namespace widgets
