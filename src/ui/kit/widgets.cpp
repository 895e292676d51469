#include "ui/kit/widgets.hpp"
#include "ui/kit/line_break.hpp"
#include "ui/kit/record.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

namespace widgets {
namespace {

struct Layout {
    bool horizontal = false;
    int placed = 0;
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
    bool activate = false;        // Space or Return in this frame
    bool scroll = false;          // bring the focused control into view
    std::vector<Focusable> last;  // the controls of the last frame
    std::vector<Focusable> now;
};

// What the widgets know about the frame under way. Everything runs on the UI thread.
struct FrameState {
    Record* record = nullptr;
    std::vector<Layout> layouts;
    std::string area;
    float top_used = 0;
    float bottom_used = 0;
    bool more = false;
    bool relayout = false;    // a panel's height changed: this frame's layout is a frame behind
    bool ring_drawn = false;  // around the item drawn last
    Focus focus;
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

// Registers the last drawn item as a control the keyboard reaches; true when the keyboard
// activates it in this frame. Draws the focus ring around it while it has the focus.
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
    const bool ring = std::exchange(state.ring_drawn, false);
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
    drawn.focused = ring;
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
    state.relayout = false;
    take_keys(state.focus);
}

void press_key(Key key, bool shift) {
    queued_keys().emplace_back(key, shift);
}

namespace {

ImVec4 rgba(int r, int g, int b, float a = 1.0f) {
    return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a);
}

// The primary action's fill, and its hover and press shades: deep enough that the normal text
// colour keeps 4.5:1 on it.
const ImVec4 kPrimary = rgba(30, 80, 170);
const ImVec4 kPrimaryHovered = rgba(40, 96, 196);
const ImVec4 kPrimaryActive = rgba(26, 70, 150);

}  // namespace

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

bool end_frame() {
    return frame().more;
}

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

// Draws a text broken into lines that fit the room left on the layout's line; one item.
void wrapped_text(std::string_view text, const Look& look, ImU32 colour) {
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const Measure measure = [&](std::string_view piece) {
        return font->CalcTextSizeA(size, FLT_MAX, 0.0f, piece.data(), piece.data() + piece.size())
            .x;
    };
    float indent = 0.0f;
    if (look.hanging) {
        const auto space = text.find(' ');
        indent = space == std::string_view::npos ? 0.0f : measure(text.substr(0, space + 1));
    }
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float room = std::max(1.0f, ImGui::GetContentRegionMaxAbs().x - at.x);
    const auto lines = break_lines(text, room, measure, indent);
    float width = 0.0f;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        width = std::max(width, (i > 0 ? indent : 0.0f) +
                                    measure(text.substr(line.begin, line.end - line.begin)));
    }
    const float line_height = ImGui::GetTextLineHeight();
    const ImRect box(at,
                     ImVec2(at.x + width, at.y + line_height * static_cast<float>(lines.size())));
    ImGui::ItemSize(box);
    if (!ImGui::ItemAdd(box, 0)) {
        return;
    }
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        const ImVec2 pos(at.x + (i > 0 ? indent : 0.0f),
                         at.y + line_height * static_cast<float>(i));
        draw->AddText(font, size, pos, colour, text.data() + line.begin, text.data() + line.end);
    }
}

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
        drawn.size = fonts::size_in_points(ImGui::GetFont());
        wrapped_text(text, look, ImGui::GetColorU32(to_vec4(colour)));
    });
    record(std::move(drawn), !disabled_now());
}

bool button_item(Kind kind, std::string_view text, bool enabled, float size, bool primary = false) {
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
    if (primary) {
        ImGui::PushStyleColor(ImGuiCol_Button, kPrimary);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kPrimaryHovered);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, kPrimaryActive);
    }
    with_font(size, [&] {
        drawn.size = fonts::size_in_points(ImGui::GetFont());
        clicked = kind == Kind::SmallButton ? ImGui::SmallButton(label.c_str())
                                            : ImGui::Button(label.c_str());
        clicked = focusable_item(active) || clicked;
    });
    if (primary) {
        ImGui::PopStyleColor(3);
    }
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

bool primary_button(std::string_view text, bool enabled, float size) {
    return button_item(Kind::Button, text, enabled, size, true);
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
        drawn.size = fonts::size_in_points(ImGui::GetFont());
        clicked = ImGui::Checkbox("##checkbox", &value);
        if (focusable_item(active)) {
            value = !value;
            clicked = true;
        }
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
        drawn.size = fonts::size_in_points(ImGui::GetFont());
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
        drawn.size = fonts::size_in_points(ImGui::GetFont());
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
    // The float's exact value is mantissa × 2^(exponent - 24); truncating mantissa × 100 shifted
    // down in integers reads the fraction as stored: 0.53f lies just below 0.53 and reads 52.
    int exponent = 0;
    const float normal = std::frexp(fraction, &exponent);  // in [0.5, 1)
    const auto mantissa = static_cast<std::uint64_t>(std::ldexp(normal, 24));
    const int shift = 24 - exponent;  // at least 24, since fraction < 1
    const std::uint64_t percent = shift >= 64 ? 0 : (mantissa * 100) >> shift;
    return std::to_string(percent) + "%";
}

}  // namespace widgets
