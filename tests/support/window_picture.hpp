#pragma once

#include <vector>

#include "support/image.hpp"

namespace testing_support {

// A stretch of touching glyphs within a line of text.
struct InkCluster {
    int left = 0;
    int width = 0;
    double runs_per_column = 0;  // separate strokes a vertical line through it crosses, on average
};

struct TextLine {
    int top = 0;
    int height = 0;                    // 0: the picture holds no text
    std::vector<InkCluster> clusters;  // left to right
};

// The first line of text in a picture of a window. Ink is what differs clearly from the
// picture's background colour; the outermost pixels (a window border) are left out.
TextLine first_text_line(const Image& picture);

// About how many glyphs of the first text line look like drawn Chinese characters: the width of
// its stroke-dense ink in units of the line height. Chinese characters sit about one line height
// apart and are crossed by three or more strokes on average; a font without them draws "?" or
// empty boxes instead, which are narrow or crossed by one or two.
double cjk_glyphs_in_first_line(const Image& picture);

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};

// The buttons drawn in a band of rows of a picture of the window, left to right: patches of the
// theme's blue button colour (their labels leave holes, not gaps) of at least button size.
std::vector<Rect> buttons_in(const Image& picture, int top, int bottom);

}  // namespace testing_support
