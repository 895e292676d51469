// Where a text breaks into lines: at spaces and between CJK characters, after the separators of a
// path, and at line breaks of its own; never inside a number, a version, a word or a short Latin
// bracket group such as "(os error 30)" or "（Read-only file system, os error 30）" (of a longer
// one, its last clause), unless a single such piece is wider than the whole line.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace widgets {

struct LineSpan {
    std::size_t begin = 0;  // byte offsets into the text; spaces at the break are left out
    std::size_t end = 0;
    friend bool operator==(const LineSpan&, const LineSpan&) = default;
};

// The width of a piece of text as it will be drawn.
using Measure = std::function<float(std::string_view)>;

// Lines of at most `width` each; lines after the first have `indent` less room, for a text whose
// continuation lines stand indented (a bullet's text).
std::vector<LineSpan> break_lines(std::string_view text, float width, const Measure& measure,
                                  float indent = 0.0f);

}  // namespace widgets
