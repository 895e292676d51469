// The fixed header and footer panels and the scrolling body between them.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/kit/internal/frame_state.hpp"

namespace widgets {

namespace {

// Lays the window out as full-width panels at its top and bottom edges with one scrolling panel in
// the height between. The fixed panels add their heights to top_used and bottom_used in the shared
// FrameState, and the body is sized from those sums, so it has to come after them. When the height
// of a panel's content changes, relayout is set, and panels_changed() reports it.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

// Draws a panel's content in the current window and notes when its height will change, since an
// auto-sized window takes the height of the previous frame's content.
void panel_content(std::string_view id, const std::function<void()>& content) {
    FrameState& state = frame();
    // record() copies the area into the widgets drawn by the callback, so it is set before the
    // call and cleared after it.
    state.area = id;
    state.layouts.clear();
    content();
    state.area.clear();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float height = window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##content-height");
    // The default of -1 differs from any real height, so a panel's first frame counts as a change
    // too; differences of up to half a pixel do not.
    if (std::fabs(storage->GetFloat(key, -1.0f) - height) > 0.5f) {
        storage->SetFloat(key, height);
        state.more = true;
        state.relayout = true;
    }
}

void fixed_panel(std::string_view id, bool at_top, const std::function<void()>& content) {
    FrameState& state = frame();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = viewport->WorkSize.x;
    if (at_top) {
        ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + state.top_used));
    } else {
        // The pivot (0, 1) places the lower left corner, so a growing panel extends upwards. In a
        // work area 600 high starting at y 0, the first bottom panel ends at 600 and, if that one
        // is 40 high, the next ends at 560.
        ImGui::SetNextWindowPos(
            ImVec2(viewport->WorkPos.x,
                   viewport->WorkPos.y + viewport->WorkSize.y - state.bottom_used),
            ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    }
    // Equal minimum and maximum widths pin the width, leaving only the height to the auto-resize.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 20.0f), ImVec2(width, FLT_MAX));
    const std::string name(id);
    ImGui::Begin(name.c_str(), nullptr,
                 kPanelFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysAutoResize);
    (at_top ? state.top_used : state.bottom_used) += ImGui::GetWindowHeight();
    panel_content(id, content);
    ImGui::End();
}

}  // namespace

bool panels_changed() {
    return frame().relayout;
}

void top_panel(std::string_view id, const std::function<void()>& content) {
    fixed_panel(id, true, content);
}

void bottom_panel(std::string_view id, const std::function<void()>& content) {
    fixed_panel(id, false, content);
}

void central_scroll(std::string_view id, const std::function<void()>& content) {
    const FrameState& state = frame();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + state.top_used));
    ImGui::SetNextWindowSize(
        ImVec2(viewport->WorkSize.x,
               std::max(0.0f, viewport->WorkSize.y - state.top_used - state.bottom_used)));
    const std::string name(id);
    ImGui::Begin(name.c_str(), nullptr, kPanelFlags);
    panel_content(id, content);
    ImGui::End();
}

}  // namespace widgets
