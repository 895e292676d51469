// The colours and shapes of the window.
#include <imgui.h>

#include "ui/kit/frame_state.hpp"

namespace widgets {

ImVec4 to_vec4(Rgb c) {
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f);
}

Rgb colour_of(const Look& look) {
    if (look.colour) {
        return *look.colour;
    }
    switch (look.tone) {
        case Tone::Strong:
            return kStrongColour;
        case Tone::Weak:
            return kWeakColour;
        case Tone::Normal:
            break;
    }
    return kNormalColour;
}

void apply_theme() {
    // A dark theme with three distinct text tones, quiet neutral controls and one blue for the
    // primary action, the ticks and the progress. Text keeps at least 4.5:1 against the
    // background, the error red included.
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.WindowRounding = 0.0f;
    style.WindowBorderSize = 1.0f;
    style.WindowPadding = ImVec2(14.0f, 8.0f);
    style.FramePadding = ImVec2(10.0f, 4.0f);
    style.FrameRounding = 4.0f;
    style.GrabRounding = 4.0f;
    style.ScrollbarRounding = 6.0f;
    style.ScrollbarSize = 12.0f;

    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Text] = to_vec4(kNormalColour);
    colours[ImGuiCol_TextDisabled] = to_vec4(kWeakColour);
    colours[ImGuiCol_WindowBg] = rgba(19, 20, 22);
    colours[ImGuiCol_Border] = rgba(52, 55, 61);
    colours[ImGuiCol_Separator] = rgba(52, 55, 61);
    colours[ImGuiCol_FrameBg] = rgba(40, 43, 50);
    colours[ImGuiCol_FrameBgHovered] = rgba(54, 58, 67);
    colours[ImGuiCol_FrameBgActive] = rgba(64, 69, 80);
    colours[ImGuiCol_CheckMark] = rgba(110, 165, 255);
    colours[ImGuiCol_Button] = rgba(50, 54, 63);
    colours[ImGuiCol_ButtonHovered] = rgba(66, 71, 83);
    colours[ImGuiCol_ButtonActive] = rgba(42, 45, 53);
    colours[ImGuiCol_PlotHistogram] = kPrimary;
    colours[ImGuiCol_ScrollbarBg] = rgba(19, 20, 22);
    colours[ImGuiCol_ScrollbarGrab] = rgba(58, 62, 71);
}

}  // namespace widgets
