// The frame under way: its state, its start and end, and the layouts widgets are placed in.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "ui/kit/internal/frame_state.hpp"

namespace widgets {

// The one state lives in a function-local static, so the keyboard focus in it carries over from
// one frame to the next.
FrameState& frame() {
    static FrameState state;
    return state;
}

bool disabled_now() {
    return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

void place() {
    auto& layouts = frame().layouts;
    if (layouts.empty()) {
        return;
    }
    Layout& layout = layouts.back();
    // The first widget of a row skips SameLine, which would pull it up beside whatever was drawn
    // before the row.
    if (layout.horizontal && layout.placed > 0) {
        ImGui::SameLine();
    }
    // Applied after SameLine, which sets the cursor itself, and cleared so that it moves one
    // widget only.
    if (layout.next_x) {
        ImGui::SetCursorScreenPos(ImVec2(*layout.next_x, ImGui::GetCursorScreenPos().y));
        layout.next_x.reset();
    }
    ++layout.placed;
}

float room_right() {
    return std::min(ImGui::GetContentRegionMaxAbs().x, frame().room_end);
}

bool in_row() {
    const auto& layouts = frame().layouts;
    return !layouts.empty() && layouts.back().horizontal;
}

void note(std::string_view text, float size) {
    if (fonts::note_text(text, size)) {
        frame().more = true;
    }
}

namespace {

void layout(bool horizontal, const std::function<void()>& content) {
    // Placed in the parent before its own layout is pushed, so the whole group counts as one
    // widget there: in a row holding a column and then a button, the button finds `placed` at 1
    // and lands beside the column.
    place();
    ImGui::BeginGroup();
    frame().layouts.push_back({horizontal, 0, std::nullopt});
    content();
    frame().layouts.pop_back();
    ImGui::EndGroup();
}

}  // namespace

void begin_frame() {
    FrameState& state = frame();
    state.layouts.clear();
    state.room_end = FLT_MAX;
    state.area.clear();
    state.top_used = 0;
    state.bottom_used = 0;
    state.more = false;
    state.relayout = false;
    state.lists = 0;
    state.list = 0;
    take_keys(state.focus);
}

bool end_frame() {
    FrameState& state = frame();
    // Settled even when `more` is already set, since the call also hands the focus on.
    if (settle_focus(state.focus)) {
        state.more = true;
    }
    return state.more;
}

void row(const std::function<void()>& content) {
    layout(true, content);
}
void column(const std::function<void()>& content) {
    layout(false, content);
}

void disabled_group(bool disabled, const std::function<void()>& content) {
    // Passing false inside a disabled group does not enable its content again.
    ImGui::BeginDisabled(disabled);
    content();
    ImGui::EndDisabled();
}

void id_scope(int id, const std::function<void()>& content) {
    ImGui::PushID(id);
    content();
    ImGui::PopID();
}

}  // namespace widgets
