// The widgets themselves: texts, buttons, the tick box, the spinner, the progress bar.
#include "ui/kit/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <utility>

#include "ui/kit/internal/frame_state.hpp"
#include "ui/kit/internal/line_break.hpp"
#include "ui/kit/record.hpp"

namespace widgets {

// Draws the single widgets and keeps a record of each. A widget calls place(), submits its ImGui
// item, usually under with_font(), and hands a filled Drawn to record() last, since record() reads
// the item just submitted. Buttons and checkboxes also go through focusable_item(), which lets a
// keyboard press count like a click. The functions that take a callback draw nothing new for their
// labels: they note recorded() beforehand and let fold_labels() attach what was drawn to the
// control before it.
void gap(float points) {
    place();
    // ImGui adds its item spacing after every item; the gap adds `points` on top of that.
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    // With a spacing of 8, a gap of 20 in a column makes a dummy of 12: 8 + 12 + 8 is 28, which is
    // 20 more than the usual 8. A gap smaller than the spacing gives an empty dummy, never a
    // negative one.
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
    // The indent is the width of everything up to and including the first space, so for a bullet
    // it is the bullet plus its space. A text without a space gets no indent.
    if (look.hanging) {
        const auto space = text.find(' ');
        indent = space == std::string_view::npos ? 0.0f : measure(text.substr(0, space + 1));
    }
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // At least 1, so that line breaking never gets a zero or negative width when the cursor is
    // already at the right end.
    const float room = std::max(1.0f, room_right() - at.x);
    const auto lines = break_lines(text, room, measure, indent);
    float width = 0.0f;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        // Lines after the first start at the indent, so it counts towards their width; the widest
        // line sets the item's width.
        width = std::max(width, (i > 0 ? indent : 0.0f) +
                                    measure(text.substr(line.begin, line.end - line.begin)));
    }
    const float line_height = ImGui::GetTextLineHeight();
    const ImRect box(at,
                     ImVec2(at.x + width, at.y + line_height * static_cast<float>(lines.size())));
    // The cursor advances before the clipping test, so a text scrolled out of sight still takes up
    // its room and the scroll height stays right.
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
        // GetColorU32 multiplies in the style's alpha, which ImGui lowers in a disabled block, so
        // a colour given explicitly is dimmed there as well.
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
    drawn.colour = primary ? palette().primary_text : palette().normal;
    drawn.primary = primary;
    ImGui::BeginDisabled(!enabled);
    // Asked between BeginDisabled and EndDisabled and kept, because the state has been restored by
    // the time record() needs it.
    const bool active = !disabled_now();
    if (primary) {
        ImGui::PushStyleColor(ImGuiCol_Button, to_vec4(palette().primary));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, to_vec4(palette().primary_hovered));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, to_vec4(palette().primary_active));
        ImGui::PushStyleColor(ImGuiCol_Text, to_vec4(palette().primary_text));
    }
    with_font(size, [&] {
        drawn.size = fonts::size_in_points(ImGui::GetFont());
        clicked = kind == Kind::SmallButton ? ImGui::SmallButton(label.c_str())
                                            : ImGui::Button(label.c_str());
        // focusable_item() stands on the left so that it runs for every button; after a mouse
        // click the short-circuit would otherwise skip it.
        clicked = focusable_item(active) || clicked;
    });
    // The view's default button: Return with no control focused.
    clicked = clicked || (primary && frame().focus.press_default);
    if (primary) {
        ImGui::PopStyleColor(4);
    }
    ImGui::EndDisabled();
    record(std::move(drawn), active);
    // The default press above does not look at the enabled state, so this test keeps a disabled
    // primary button from reporting it.
    return clicked && active;
}

}  // namespace

bool row_with_end_button(const std::function<void()>& content, std::string_view button_text) {
    place();
    ImGui::BeginGroup();
    FrameState& state = frame();
    float width = 0.0f;
    with_font(fonts::kBodySize, [&] {
        // A small button is its text with the frame's side padding.
        width =
            ImGui::CalcTextSize(button_text.data(), button_text.data() + button_text.size(), true)
                .x +
            ImGui::GetStyle().FramePadding.x * 2.0f;
    });
    // With the layout's right end at 400, a button 60 wide and a spacing of 8, the button starts
    // at 340 and the content must end by 332. The maximum keeps the button from starting left of
    // the row itself.
    const float button_x = std::max(ImGui::GetCursorScreenPos().x, room_right() - width);
    const float outer_end =
        std::exchange(state.room_end, button_x - ImGui::GetStyle().ItemSpacing.x);
    state.layouts.push_back({true, 0, std::nullopt});
    content();
    state.room_end = outer_end;
    // The content must leave the layout stack as it found it, since back() here and pop_back()
    // below have to meet the row pushed above.
    frame().layouts.back().next_x = button_x;
    const bool clicked = button_item(Kind::SmallButton, button_text, true, fonts::kBodySize);
    frame().layouts.pop_back();
    ImGui::EndGroup();
    return clicked;
}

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
        // The ImGui identity comes from this fixed text, so two checkboxes in the same ID scope
        // would clash; give each its own id_scope().
        clicked = ImGui::Checkbox("##checkbox", &value);
        // ImGui flips the value itself on a mouse click, but a press reported by focusable_item()
        // has to be applied by hand.
        if (focusable_item(active)) {
            value = !value;
            clicked = true;
        }
    });
    // Read after both ways of flipping, so the record already shows the new state in the frame of
    // the click.
    drawn.checked = value;
    record(std::move(drawn), active);
    return clicked;
}

// Call it after the checkbox, with no other control between, as fold_labels() gives the texts to
// the last control before them. A click changes only the value and is not returned; the box, drawn
// earlier, shows it from the next frame.
void checkbox_label(bool& value, const std::function<void()>& content) {
    const std::size_t from = recorded();
    column(content);
    fold_labels(from, true);
    // One more item over the label's widgets, without room of its own: it takes their clicks.
    const ImRect box(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    const ImGuiID id = ImGui::GetID("##checkbox_label");
    if (disabled_now() || !ImGui::ItemAdd(box, id)) {
        return;
    }
    bool hovered = false;
    bool held = false;
    if (ImGui::ButtonBehavior(box, id, &hovered, &held)) {
        value = !value;
    }
}

void describe_last_control(const std::function<void()>& content) {
    const std::size_t from = recorded();
    content();
    fold_labels(from, false);
}

void list(const std::function<void()>& content) {
    FrameState& state = frame();
    // Each list takes a fresh number, and the outer one is put back afterwards: labels after a
    // list 2 nested in list 1 belong to list 1 again, and the next list is 3.
    const int outer = std::exchange(state.list, ++state.lists);
    content();  // laid out as without the list
    frame().list = outer;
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
            // For a line height of 16 the radius is 6, and the stroke of 2 reaches out to 7,
            // inside the half side of 8.
            const float radius = side * 0.5f - 2.0f;
            // The arc covers 270 degrees, and its start moves 6 radians a second, a little under
            // one turn.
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
    // std::clamp would let a NaN through, because its comparisons are all false, so a NaN is
    // turned into an empty bar first.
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
    // Read before place(), so the line's direction follows the layout as it stood on entry.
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
    // For 0.25f, frexp gives 0.5 and exponent -1, so the mantissa is 8388608 and the shift 25,
    // which yields 25.
    const int shift = 24 - exponent;  // at least 24, since fraction < 1
    // The product stays below 2^31, so it cannot overflow. Shifting a 64-bit value by 64 or more
    // is undefined, and tiny fractions would ask for that, so they read 0 directly.
    const std::uint64_t percent = shift >= 64 ? 0 : (mantissa * 100) >> shift;
    return std::to_string(percent) + "%";
}

}  // namespace widgets
