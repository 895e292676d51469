// Keyboard focus. Dear ImGui's own keyboard navigation is not used: its Tab moves within one
// window and leaves the others to Ctrl+Tab, while here the header, the body and the footer are
// windows of their own that one Tab order crosses in reading order.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/kit/internal/frame_state.hpp"

namespace widgets {

namespace {

int area_rank(std::string_view area) {
    if (area == "header") {
        return 0;
    }
    return area == "footer" ? 2 : 1;
}

// Keys pressed since the last frame, in order. The window system may report a press and its
// release between two frames, so presses are queued rather than read from key states.
std::vector<std::pair<Key, bool>>& queued_keys() {
    static std::vector<std::pair<Key, bool>> keys;
    return keys;
}

// Controls pressed or focused from outside the window's input since the last frame.
struct QueuedActions {
    std::vector<ImGuiID> presses;
    std::optional<ImGuiID> focus;
};
QueuedActions& queued_actions() {
    static QueuedActions actions;
    return actions;
}

// A frame's controls in reading order.
std::vector<Focusable> reading_order(std::vector<Focusable> order) {
    std::stable_sort(order.begin(), order.end(), [](const Focusable& a, const Focusable& b) {
        return a.area_rank != b.area_rank ? a.area_rank < b.area_rank : a.order < b.order;
    });
    return order;
}

std::vector<Focusable>::const_iterator find_control(const std::vector<Focusable>& controls,
                                                    ImGuiID id) {
    return std::find_if(controls.begin(), controls.end(),
                        [&](const Focusable& f) { return f.id == id; });
}

// Moves the focus one control on or back over the last frame's controls, in reading order.
void move_focus(Focus& focus, bool back) {
    const auto order = reading_order(focus.last);
    if (order.empty()) {
        return;
    }
    const auto at = find_control(order, focus.focused);
    std::size_t next = 0;
    if (at == order.end()) {
        next = back ? order.size() - 1 : 0;
    } else {
        const auto index = static_cast<std::size_t>(at - order.begin());
        next = back ? (index + order.size() - 1) % order.size() : (index + 1) % order.size();
    }
    focus.focused = order[next].id;
    focus.visible = true;
    focus.scroll = true;
}

}  // namespace

// Reads the keys pressed since the last frame: moves the focus over the last frame's controls
// and notes an activation for the focused control to act on when it is drawn.
void take_keys(Focus& focus) {
    focus.last = std::move(focus.now);
    focus.now.clear();
    focus.activate = false;
    focus.press_default = false;
    focus.escape = false;
    focus.scroll = std::exchange(focus.scroll_next, false);
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        focus.visible = false;  // a pointer user needs no ring
    }
    QueuedActions actions = std::exchange(queued_actions(), {});
    focus.pressed = std::move(actions.presses);
    if (actions.focus && find_control(focus.last, *actions.focus) != focus.last.end()) {
        focus.focused = *actions.focus;
        focus.visible = true;
        focus.scroll = true;
    }
    for (const auto& [key, shift] : std::exchange(queued_keys(), {})) {
        // The focused control may have gone with the view it stood in.
        const bool focused_drawn =
            focus.focused != 0 && find_control(focus.last, focus.focused) != focus.last.end();
        switch (key) {
            case Key::Tab:
                move_focus(focus, shift);
                break;
            case Key::Escape:
                focus.escape = true;
                break;
            case Key::Space:
            case Key::Return:
                if (focused_drawn) {
                    focus.activate = true;
                    focus.visible = true;
                } else if (key == Key::Return) {
                    focus.press_default = true;
                }
                break;
        }
    }
}

bool settle_focus(Focus& focus) {
    const bool passing_on = std::exchange(focus.passing_on, std::exchange(focus.pass_on, false));
    // The frame after the one in which the focused control took itself away: the control now at
    // its place in the reading order (the one after it, or the last one when it was the last)
    // takes the focus. A control still drawn under the same identity keeps it.
    if (!passing_on || find_control(focus.now, focus.focused) != focus.now.end()) {
        return false;
    }
    const auto before = reading_order(focus.last);
    const auto after = reading_order(focus.now);
    const auto at = find_control(before, focus.focused);
    if (at == before.end() || after.empty()) {
        return false;
    }
    const auto place = std::min(static_cast<std::size_t>(at - before.begin()), after.size() - 1);
    focus.focused = after[place].id;
    focus.scroll_next = true;
    return true;
}

void pass_focus_on() {
    Focus& focus = frame().focus;
    if (!focus.now.empty() && focus.now.back().id == focus.focused) {
        focus.pass_on = true;
    }
}

void forget_focus() {
    frame().focus = Focus{};
    queued_keys().clear();
    queued_actions() = {};
}

void press_control(std::uint32_t control) {
    queued_actions().presses.push_back(control);
}

void focus_control(std::uint32_t control) {
    queued_actions().focus = control;
}

bool escape_pressed() {
    return frame().focus.escape;
}

bool focusable_item(bool enabled) {
    FrameState& state = frame();
    Focus& focus = state.focus;
    const ImGuiID id = ImGui::GetItemID();
    if (!enabled || id == 0) {
        return false;
    }
    focus.now.push_back({id, area_rank(state.area), focus.now.size()});
    const bool pressed =
        std::find(focus.pressed.begin(), focus.pressed.end(), id) != focus.pressed.end();
    if (id != focus.focused) {
        return pressed;
    }
    state.focus_here = true;
    const ImRect box(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (focus.scroll) {
        ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), box);
    }
    if (focus.visible) {
        state.ring_drawn = true;
        const float rounding = ImGui::GetStyle().FrameRounding + 2.0f;
        ImGui::GetWindowDrawList()->AddRect(
            ImVec2(box.Min.x - 3.0f, box.Min.y - 3.0f), ImVec2(box.Max.x + 3.0f, box.Max.y + 3.0f),
            ImGui::GetColorU32(to_vec4(palette().focus)), rounding, 0, 2.0f);
    }
    return focus.activate || pressed;
}

void press_key(Key key, bool shift) {
    queued_keys().emplace_back(key, shift);
}

}  // namespace widgets
