// Keyboard focus. Dear ImGui's own keyboard navigation is not used: its Tab moves within one
// window and leaves the others to Ctrl+Tab, while here the header, the body and the footer are
// windows of their own that one Tab order crosses in reading order.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/kit/frame_state.hpp"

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

// Moves the focus one control on or back over the last frame's controls, in reading order.
void move_focus(Focus& focus, bool back) {
    auto order = focus.last;
    if (order.empty()) {
        return;
    }
    std::stable_sort(order.begin(), order.end(), [](const Focusable& a, const Focusable& b) {
        return a.area_rank != b.area_rank ? a.area_rank < b.area_rank : a.order < b.order;
    });
    const auto at = std::find_if(order.begin(), order.end(),
                                 [&](const Focusable& f) { return f.id == focus.focused; });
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
    focus.scroll = false;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        focus.visible = false;  // a pointer user needs no ring
    }
    for (const auto& [key, shift] : std::exchange(queued_keys(), {})) {
        if (key == Key::Tab) {
            move_focus(focus, shift);
        } else if (focus.focused != 0) {
            focus.activate = true;
            focus.visible = true;
        }
    }
}

bool focusable_item(bool enabled) {
    FrameState& state = frame();
    Focus& focus = state.focus;
    const ImGuiID id = ImGui::GetItemID();
    if (!enabled || id == 0) {
        return false;
    }
    focus.now.push_back({id, area_rank(state.area), focus.now.size()});
    if (id != focus.focused) {
        return false;
    }
    const ImRect box(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (focus.scroll) {
        ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), box);
    }
    if (focus.visible) {
        state.ring_drawn = true;
        const float rounding = ImGui::GetStyle().FrameRounding + 2.0f;
        ImGui::GetWindowDrawList()->AddRect(
            ImVec2(box.Min.x - 3.0f, box.Min.y - 3.0f), ImVec2(box.Max.x + 3.0f, box.Max.y + 3.0f),
            ImGui::GetColorU32(to_vec4(kFocusColour)), rounding, 0, 2.0f);
    }
    return focus.activate;
}

void press_key(Key key, bool shift) {
    queued_keys().emplace_back(key, shift);
}

}  // namespace widgets
