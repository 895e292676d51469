#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/widgets.hpp"

// What a frame drew, widget by widget, so tests can read what the window shows and click a widget
// by its text. The drawing code never looks at it.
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
    std::optional<float> fraction;  // progress bars: the fill, clamped into 0..1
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
