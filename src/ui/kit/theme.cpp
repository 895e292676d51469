// The colours and shapes of the window, in the dark and the light appearance.
#include <imgui.h>

#include "ui/kit/internal/frame_state.hpp"

namespace widgets {

namespace {

// The dark theme: three distinct text tones, quiet neutral controls and one blue for the primary
// action, the ticks and the progress.
constexpr Palette kDark = {
    .normal = kNormalColour,
    .strong = kStrongColour,
    .weak = kWeakColour,
    .error = kErrorColour,
    .warning = kWarningColour,
    .focus = kFocusColour,
    .background = {19, 20, 22},
    .button = {50, 54, 63},
    .button_hovered = {66, 71, 83},
    .button_active = {42, 45, 53},
    .primary = {30, 80, 170},
    .primary_hovered = {40, 96, 196},
    .primary_active = {26, 70, 150},
    .primary_text = {255, 255, 255},  // the hovered blue is too light for the normal grey
    .box = {40, 43, 50},
    .box_hovered = {54, 58, 67},
    .box_active = {64, 69, 80},
    .check_mark = {110, 165, 255},
    .progress = {30, 80, 170},
    .border = {52, 55, 61},
    .scrollbar_grab = {58, 62, 71},
    .clear = {12, 12, 12},
};

// The light theme, made the same way: near-black text in three tones on a near-white ground,
// the same blue primary button with white text, a lighter blue under the progress percentage.
constexpr Palette kLight = {
    .normal = {33, 33, 36},
    .strong = {0, 0, 0},
    .weak = {92, 92, 98},
    .error = {190, 0, 0},
    .warning = {150, 75, 0},
    .focus = {0, 95, 204},
    .background = {246, 246, 247},
    .button = {222, 224, 229},
    .button_hovered = {208, 212, 219},
    .button_active = {194, 199, 208},
    .primary = {30, 80, 170},
    .primary_hovered = {40, 96, 196},
    .primary_active = {26, 70, 150},
    .primary_text = {255, 255, 255},
    .box = {255, 255, 255},
    .box_hovered = {232, 236, 243},
    .box_active = {214, 221, 233},
    .check_mark = {30, 80, 170},
    .progress = {140, 182, 240},
    .border = {178, 182, 190},
    .scrollbar_grab = {186, 190, 198},
    .clear = {232, 232, 234},
};

// More contrast, where the system asks for it: brighter text and lines on the dark ground...
constexpr Palette kDarkMore = [] {
    Palette p = kDark;
    p.normal = {235, 235, 235};
    p.weak = {190, 190, 190};
    p.error = {255, 105, 97};
    p.warning = {255, 170, 60};
    p.focus = {150, 195, 255};
    p.background = {0, 0, 0};
    p.button = {58, 62, 72};
    p.primary_text = {255, 255, 255};
    p.border = {130, 134, 142};
    p.box = {30, 32, 38};
    return p;
}();

// ...and darker text and lines on the light one.
constexpr Palette kLightMore = [] {
    Palette p = kLight;
    p.normal = {0, 0, 0};
    p.weak = {60, 60, 66};
    p.error = {160, 0, 0};
    p.warning = {120, 60, 0};
    p.focus = {0, 70, 170};
    p.background = {255, 255, 255};
    p.border = {90, 94, 102};
    p.box = {255, 255, 255};
    return p;
}();

const Palette* current = &kDark;

}  // namespace

ImVec4 to_vec4(Rgb c) {
    return ImVec4(c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f);
}

const Palette& palette_of(Appearance appearance, bool more_contrast) {
    if (appearance == Appearance::Light) {
        return more_contrast ? kLightMore : kLight;
    }
    return more_contrast ? kDarkMore : kDark;
}

const Palette& palette() {
    return *current;
}

Rgb colour_of(const Look& look) {
    if (look.colour) {
        return *look.colour;
    }
    switch (look.tone) {
        case Tone::Strong:
            return palette().strong;
        case Tone::Weak:
            return palette().weak;
        case Tone::Normal:
            break;
    }
    return palette().normal;
}

void apply_theme(Appearance appearance, bool more_contrast) {
    current = &palette_of(appearance, more_contrast);
    const Palette& p = *current;
    ImGuiStyle& style = ImGui::GetStyle();
    if (appearance == Appearance::Light) {
        ImGui::StyleColorsLight();
    } else {
        ImGui::StyleColorsDark();
    }
    style.WindowRounding = 0.0f;
    style.WindowBorderSize = 1.0f;
    // A box needs its edge on a light ground, and wherever more contrast is asked for.
    style.FrameBorderSize = appearance == Appearance::Light || more_contrast ? 1.0f : 0.0f;
    style.WindowPadding = ImVec2(14.0f, 8.0f);
    style.FramePadding = ImVec2(10.0f, 4.0f);
    style.FrameRounding = 4.0f;
    style.GrabRounding = 4.0f;
    style.ScrollbarRounding = 6.0f;
    style.ScrollbarSize = 12.0f;

    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Text] = to_vec4(p.normal);
    colours[ImGuiCol_TextDisabled] = to_vec4(p.weak);
    colours[ImGuiCol_WindowBg] = to_vec4(p.background);
    colours[ImGuiCol_Border] = to_vec4(p.border);
    colours[ImGuiCol_Separator] = to_vec4(p.border);
    colours[ImGuiCol_FrameBg] = to_vec4(p.box);
    colours[ImGuiCol_FrameBgHovered] = to_vec4(p.box_hovered);
    colours[ImGuiCol_FrameBgActive] = to_vec4(p.box_active);
    colours[ImGuiCol_CheckMark] = to_vec4(p.check_mark);
    colours[ImGuiCol_Button] = to_vec4(p.button);
    colours[ImGuiCol_ButtonHovered] = to_vec4(p.button_hovered);
    colours[ImGuiCol_ButtonActive] = to_vec4(p.button_active);
    colours[ImGuiCol_PlotHistogram] = to_vec4(p.progress);
    colours[ImGuiCol_ScrollbarBg] = to_vec4(p.background);
    colours[ImGuiCol_ScrollbarGrab] = to_vec4(p.scrollbar_grab);
}

}  // namespace widgets
