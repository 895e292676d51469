// What a frame drew, widget by widget, so tests can read what the window shows and click a widget
// by its text. The drawing code never looks at it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/widgets.hpp"

namespace widgets {

enum class Kind : std::uint8_t {
    Label,
    Heading,
    Button,
    SmallButton,
    Checkbox,
    Spinner,
    ProgressBar,
    Separator,
    Gap,
};

// One widget as a frame drew it.
struct Drawn {
    Kind kind = Kind::Label;
    std::string text;  // the visible text (the percentage for a progress bar)
    std::string area;  // the panel it lies in: "header", "footer" or "body"
    float size = 0;    // the size of the font it was drawn with, in points
    Tone tone = Tone::Normal;
    Rgb colour;                            // the text colour it was drawn with
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // its rectangle on screen
    bool enabled = true;
    bool visible = true;            // not scrolled or clipped out of sight
    bool vertical = false;          // separators: a line across a row
    bool checked = false;           // checkboxes
    bool primary = false;           // buttons: drawn as the view's primary action
    bool focused = false;           // controls: the keyboard focus ring is drawn around it
    bool has_focus = false;         // controls: the keyboard focus is on it, ring or not
    std::optional<float> fraction;  // progress bars: the fill, clamped into 0..1

    // What a screen reader is told, besides the kind and the text.
    std::uint32_t control = 0;  // buttons and checkboxes: the identity actions reach it by
    std::string name;           // a checkbox: the text of its label
    std::string description;    // a checkbox: the lines under its label, one per line
    bool folded = false;        // a label read as part of a control's name or description
    int list = 0;               // labels: the list they are items of, counted from 1 per frame
};

// What one frame drew, in drawing order.
struct Record {
    std::vector<Drawn> items;

    // The first widget with this visible text, or nullptr.
    const Drawn* find(std::string_view text) const;
    // Every widget with this visible text, in drawing order.
    std::vector<const Drawn*> find_all(std::string_view text) const;
    // Every widget of one kind, in drawing order.
    std::vector<const Drawn*> of_kind(Kind kind) const;
    // The widgets drawn in one panel, in drawing order.
    std::vector<const Drawn*> in_area(std::string_view area) const;
    // The texts of the labels, headings and buttons of one panel, in drawing order.
    std::vector<std::string> texts_in(std::string_view area) const;
};

// Records every widget drawn while it lives (one at a time).
class Recording {
  public:
    explicit Recording(Record& into);
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
};

}  // namespace widgets
