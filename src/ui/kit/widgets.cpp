#include "ui/kit/widgets.hpp"
#include "ui/kit/record.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace widgets {
namespace {

struct Layout {
    bool horizontal = false;
    int placed = 0;
};

// What the widgets know about the frame under way. Everything runs on the UI thread.
struct FrameState {
    Record* record = nullptr;
    std::vector<Layout> layouts;
    std::string area;
    float top_used = 0;
    float bottom_used = 0;
    bool more = false;
};

FrameState& frame() {
    static FrameState state;
    return state;
}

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

bool disabled_now() {
    return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
}

// Puts the next widget beside the previous one inside a row.
void place() {
    auto& layouts = frame().layouts;
    if (layouts.empty()) {
        return;
    }
    if (layouts.back().horizontal && layouts.back().placed > 0) {
        ImGui::SameLine();
    }
    ++layouts.back().placed;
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

// Adds the last ImGui item to the record.
void record(Drawn drawn, bool enabled) {
    FrameState& state = frame();
    if (state.record == nullptr) {
        return;
    }
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    drawn.area = state.area;
    drawn.x0 = min.x;
    drawn.y0 = min.y;
    drawn.x1 = max.x;
    drawn.y1 = max.y;
    drawn.enabled = enabled;
    drawn.visible = ImGui::IsItemVisible();
    state.record->items.push_back(std::move(drawn));
}

void layout(bool horizontal, const std::function<void()>& content) {
    place();
    ImGui::BeginGroup();
    frame().layouts.push_back({horizontal, 0});
    content();
    frame().layouts.pop_back();
    ImGui::EndGroup();
}

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                         ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

// Draws a panel's content in the current window and notes when its height will change, since an
// auto-sized window takes the height of the previous frame's content.
void panel_content(std::string_view id, const std::function<void()>& content) {
    FrameState& state = frame();
    state.area = id;
    state.layouts.clear();
    content();
    state.area.clear();
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float height = window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID key = ImGui::GetID("##content-height");
    if (std::fabs(storage->GetFloat(key, -1.0f) - height) > 0.5f) {
        storage->SetFloat(key, height);
        state.more = true;
    }
}

void fixed_panel(std::string_view id, bool at_top, const std::function<void()>& content) {
    FrameState& state = frame();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = viewport->WorkSize.x;
    if (at_top) {
        ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + state.top_used));
    } else {
        ImGui::SetNextWindowPos(
            ImVec2(viewport->WorkPos.x,
                   viewport->WorkPos.y + viewport->WorkSize.y - state.bottom_used),
            ImGuiCond_Always, ImVec2(0.0f, 1.0f));
    }
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 20.0f), ImVec2(width, FLT_MAX));
    const std::string name(id);
    ImGui::Begin(name.c_str(), nullptr,
                 kPanelFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysAutoResize);
    (at_top ? state.top_used : state.bottom_used) += ImGui::GetWindowHeight();
    panel_content(id, content);
    ImGui::End();
}

}  // namespace

namespace {

// Every drawn widget that the predicate accepts, in drawing order.
template <class Keep>
std::vector<const Drawn*> select(const std::vector<Drawn>& items, Keep keep) {
    std::vector<const Drawn*> found;
    for (const auto& item : items) {
        if (keep(item)) {
            found.push_back(&item);
        }
    }
    return found;
}

}  // namespace

const Drawn* Record::find(std::string_view text) const {
    const auto found = find_all(text);
    return found.empty() ? nullptr : found.front();
}

std::vector<const Drawn*> Record::find_all(std::string_view text) const {
    return select(items, [&](const Drawn& item) { return item.text == text; });
}

std::vector<const Drawn*> Record::of_kind(Kind kind) const {
    return select(items, [&](const Drawn& item) { return item.kind == kind; });
}

std::vector<const Drawn*> Record::in_area(std::string_view area) const {
    return select(items, [&](const Drawn& item) { return item.area == area; });
}

std::vector<std::string> Record::texts_in(std::string_view area) const {
    std::vector<std::string> texts;
    for (const auto& item : items) {
        const bool has_text = item.kind == Kind::Label || item.kind == Kind::Heading ||
                              item.kind == Kind::Button || item.kind == Kind::SmallButton;
        if (has_text && item.area == area) {
            texts.push_back(item.text);
        }
    }
    return texts;
}

Recording::Recording(Record& into) {
    frame().record = &into;
}
Recording::~Recording() {
    frame().record = nullptr;
}

void begin_frame() {
    FrameState& state = frame();
    state.layouts.clear();
    state.area.clear();
    state.top_used = 0;
    state.bottom_used = 0;
    state.more = false;
}

void apply_theme() {
    // The dark theme, with three distinct text tones.
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.Colors[ImGuiCol_Text] = to_vec4(kNormalColour);
    style.Colors[ImGuiCol_TextDisabled] = to_vec4(kWeakColour);
    style.WindowRounding = 0.0f;
    style.WindowBorderSize = 1.0f;
}

bool end_frame() {
    return frame().more;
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

void row(const std::function<void()>& content) {
    layout(true, content);
}
void column(const std::function<void()>& content) {
    layout(false, content);
}

void disabled_group(bool disabled, const std::function<void()>& content) {
    ImGui::BeginDisabled(disabled);
    content();
    ImGui::EndDisabled();
}

void id_scope(int id, const std::function<void()>& content) {
    ImGui::PushID(id);
    content();
    ImGui::PopID();
}

void gap(float points) {
    place();
    // ImGui adds its item spacing after every item; the gap adds `points` on top of that.
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    if (in_row()) {
        ImGui::Dummy(ImVec2(std::max(0.0f, points - spacing.x), 0.0f));
    } else {
        ImGui::Dummy(ImVec2(0.0f, std::max(0.0f, points - spacing.y)));
    }
    Drawn drawn;
    drawn.kind = Kind::Gap;
    drawn.size = points;
    drawn.vertical = !in_row();
    record(std::move(drawn), !disabled_now());
}

namespace {

void text_item(Kind kind, std::string_view text, const Look& look) {
    place();
    note(text, look.size);
    const Rgb colour = colour_of(look);
    Drawn drawn;
    drawn.kind = kind;
    drawn.text = text;
    drawn.tone = look.tone;
    drawn.colour = colour;
    with_font(look.size, [&] {
        drawn.size = ImGui::GetFontSize();
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(colour));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    });
    record(std::move(drawn), !disabled_now());
}

bool button_item(Kind kind, std::string_view text, bool enabled, float size) {
    place();
    note(text, size);
    const std::string label(text);
    bool clicked = false;
    Drawn drawn;
    drawn.kind = kind;
    drawn.text = text;
    drawn.colour = kNormalColour;
    ImGui::BeginDisabled(!enabled);
    const bool active = !disabled_now();
    with_font(size, [&] {
        drawn.size = ImGui::GetFontSize();
        clicked = kind == Kind::SmallButton ? ImGui::SmallButton(label.c_str())
                                            : ImGui::Button(label.c_str());
    });
    ImGui::EndDisabled();
    record(std::move(drawn), active);
    return clicked && active;
}

}  // namespace

void label(std::string_view text, const Look& look) {
    text_item(Kind::Label, text, look);
}

void heading(std::string_view text) {
    text_item(Kind::Heading, text, strong().sized(fonts::kHeadingSize));
}

bool button(std::string_view text, bool enabled, float size) {
    return button_item(Kind::Button, text, enabled, size);
}

bool small_button(std::string_view text) {
    return button_item(Kind::SmallButton, text, true, fonts::kBodySize);
}

bool checkbox(bool& value) {
    place();
    Drawn drawn;
    drawn.kind = Kind::Checkbox;
    const bool active = !disabled_now();
    bool clicked = false;
    with_font(fonts::kBodySize, [&] {
        drawn.size = ImGui::GetFontSize();
        clicked = ImGui::Checkbox("##checkbox", &value);
    });
    drawn.checked = value;
    record(std::move(drawn), active);
    return clicked;
}

void spinner() {
    place();
    Drawn drawn;
    drawn.kind = Kind::Spinner;
    with_font(fonts::kBodySize, [&] {
        drawn.size = ImGui::GetFontSize();
        const float side = ImGui::GetTextLineHeight();
        const ImVec2 at = ImGui::GetCursorScreenPos();
        const ImRect box(at, ImVec2(at.x + side, at.y + side));
        ImGui::ItemSize(box);
        if (ImGui::ItemAdd(box, 0)) {
            ImDrawList* draw = ImGui::GetWindowDrawList();
            const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
            const float radius = side * 0.5f - 2.0f;
            draw->PathArcTo(box.GetCenter(), radius, start,
                            start + 1.5f * std::numbers::pi_v<float>, 24);
            draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.0f);
        }
    });
    record(std::move(drawn), !disabled_now());
    frame().more = true;  // it turns only while frames keep coming
}

void progress_bar(float fraction) {
    place();
    const float filled = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    Drawn drawn;
    drawn.kind = Kind::ProgressBar;
    drawn.text = percent_text(fraction);
    drawn.fraction = filled;
    with_font(fonts::kBodySize, [&] {
        drawn.size = ImGui::GetFontSize();
        ImGui::ProgressBar(filled, ImVec2(-FLT_MIN, 0.0f), drawn.text.c_str());
    });
    record(std::move(drawn), !disabled_now());
}

void separator() {
    const bool vertical = in_row();
    place();
    if (vertical) {
        ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    } else {
        ImGui::Separator();
    }
    Drawn drawn;
    drawn.kind = Kind::Separator;
    drawn.vertical = vertical;
    record(std::move(drawn), !disabled_now());
}

std::string percent_text(float fraction) {
    if (std::isnan(fraction) || fraction <= 0.0f) {
        return "0%";
    }
    if (fraction >= 1.0f) {
        return "100%";
    }
    // Truncate the decimal the fraction stands for: its shortest round-trip digits, so 0.85
    // reads 85 even though the nearest float lies just below 0.85.
    char digits[64];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, fraction, std::chars_format::fixed);
    const std::string_view text(digits, static_cast<std::size_t>(result.ptr - digits));
    const auto point = text.find('.');
    int percent = 0;
    if (point != std::string_view::npos) {
        const std::string_view decimals = text.substr(point + 1);
        for (std::size_t i = 0; i < 2; ++i) {
            percent = percent * 10 + (i < decimals.size() ? decimals[i] - '0' : 0);
        }
    }
    return std::to_string(percent) + "%";
}

}  // namespace widgets
