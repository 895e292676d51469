/*
 * Finds text and buttons in a picture by colour alone, without recognising any letters.
 * first_text_line takes the commonest sampled colour as the background, looks for the first band
 * of inked rows and splits it into clusters of inked columns. cjk_glyphs_in_first_line then judges
 * those clusters by width and stroke density. buttons_in works apart from this, with a fixed test
 * for blue and a flood fill.
 */
#include "support/window_picture.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <utility>

namespace testing_support {
namespace {

constexpr int kBorder = 3;          // pixels left out at each edge of the picture
constexpr int kInkDifference = 60;  // a channel this far from the background is ink
constexpr int kMergeGap = 1;        // columns of no ink that still belong to one glyph

// Counts exact colours on every second pixel of every second row. The picture must have at least
// one pixel, or the map stays empty and there is no maximum to read; first_text_line's size check
// sees to that.
std::array<std::uint8_t, 3> background(const Image& picture) {
    std::map<std::array<std::uint8_t, 3>, int> counts;
    for (int y = 0; y < picture.height; y += 2) {
        for (int x = 0; x < picture.width; x += 2) {
            const auto* p = picture.pixel(x, y);
            ++counts[{p[0], p[1], p[2]}];
        }
    }
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

}  // namespace

TextLine first_text_line(const Image& picture) {
    // Six pixels or fewer in either direction leave nothing between the two borders.
    if (picture.width <= 2 * kBorder || picture.height <= 2 * kBorder) {
        return {};
    }
    const auto back = background(picture);
    const auto ink = [&](int x, int y) {
        const auto* p = picture.pixel(x, y);
        for (int k = 0; k < 3; ++k) {
            // The limit itself does not count: against a background channel of 240, 180 is still
            // background and 179 is ink. One such channel is enough.
            if (std::abs(static_cast<int>(p[k]) - back[k]) > kInkDifference) {
                return true;
            }
        }
        return false;
    };
    const int left = kBorder;
    const int right = picture.width - kBorder;
    const auto row_has_ink = [&](int y) {
        for (int x = left; x < right; ++x) {
            if (ink(x, y)) {
                return true;
            }
        }
        return false;
    };

    // The first band of rows with ink is the first line of text.
    int top = kBorder;
    // Without any ink, top stops at the lower border, bottom stays equal to it and the height
    // comes out as 0.
    while (top < picture.height - kBorder && !row_has_ink(top)) {
        ++top;
    }
    int bottom = top;
    while (bottom < picture.height - kBorder && row_has_ink(bottom)) {
        ++bottom;
    }
    TextLine line;
    line.top = top;
    line.height = bottom - top;
    if (line.height == 0) {
        return line;
    }

    // For each column, how many separate stretches of ink it crosses from top to bottom: a column
    // through the three bars of an "E" counts 3.
    std::vector<int> runs(static_cast<std::size_t>(picture.width), 0);
    for (int x = left; x < right; ++x) {
        bool inside = false;
        for (int y = top; y < bottom; ++y) {
            const bool now = ink(x, y);
            if (now && !inside) {
                ++runs[static_cast<std::size_t>(x)];
            }
            inside = now;
        }
    }

    for (int x = left; x < right;) {
        if (runs[static_cast<std::size_t>(x)] == 0) {
            ++x;
            continue;
        }
        int end = x;
        int gap = 0;
        int total_runs = 0;
        int inked_columns = 0;
        // Ink in columns 10 to 12 and 14 to 15 forms one cluster: the blank column 13 is bridged,
        // and the second blank in a row, 17, ends the search. end is then 16 and the width 6,
        // without the trailing blanks.
        for (int c = x; c < right; ++c) {
            if (runs[static_cast<std::size_t>(c)] > 0) {
                gap = 0;
                end = c + 1;
                total_runs += runs[static_cast<std::size_t>(c)];
                ++inked_columns;
            } else if (++gap > kMergeGap) {
                break;
            }
        }
        InkCluster cluster;
        cluster.left = x;
        cluster.width = end - x;
        // Divided by the inked columns, not the width, so bridged blanks do not lower the average.
        // The cluster starts on an inked column, so the divisor is at least 1.
        cluster.runs_per_column = static_cast<double>(total_runs) / inked_columns;
        line.clusters.push_back(cluster);
        x = end;
    }
    return line;
}

double cjk_glyphs_in_first_line(const Image& picture) {
    const TextLine line = first_text_line(picture);
    double glyphs = 0;
    for (const InkCluster& cluster : line.clusters) {
        // Narrower than most of a line height is a Latin letter, a "?" or a part of one.
        if (cluster.runs_per_column >= 2.5 && cluster.width * 4 >= line.height * 3) {
            glyphs += static_cast<double>(cluster.width) / line.height;
        }
    }
    return glyphs;
}

std::vector<Rect> buttons_in(const Image& picture, int top, int bottom) {
    // Limits the band to the picture; a bottom above top becomes an empty band, and clamp's own
    // bounds stay in order.
    top = std::clamp(top, 0, picture.height);
    bottom = std::clamp(bottom, top, picture.height);
    const auto blue = [&](int x, int y) {
        const auto* p = picture.pixel(x, y);
        return p[2] >= 80 && p[2] >= p[0] + 40 && p[2] >= p[1] + 25;
    };
    std::vector<char> seen(static_cast<std::size_t>(picture.width) * picture.height, 0);
    std::vector<Rect> found;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (seen[static_cast<std::size_t>(y) * picture.width + x] || !blue(x, y)) {
                continue;
            }
            // Flood fill one patch.
            int left = x, right = x, upper = y, lower = y, area = 0;
            std::vector<std::pair<int, int>> todo = {{x, y}};
            // Pixels are marked when queued, not when taken out, so none is queued twice and area
            // stays exact.
            seen[static_cast<std::size_t>(y) * picture.width + x] = 1;
            while (!todo.empty()) {
                const auto [px, py] = todo.back();
                todo.pop_back();
                ++area;
                left = std::min(left, px);
                right = std::max(right, px);
                upper = std::min(upper, py);
                lower = std::max(lower, py);
                const std::pair<int, int> next[] = {
                    {px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
                for (const auto& [nx, ny] : next) {
                    // The fill stays inside the band, so a patch that crosses its edge is measured
                    // only by the part within.
                    if (nx < 0 || nx >= picture.width || ny < top || ny >= bottom) {
                        continue;
                    }
                    auto& mark = seen[static_cast<std::size_t>(ny) * picture.width + nx];
                    if (!mark && blue(nx, ny)) {
                        mark = 1;
                        todo.emplace_back(nx, ny);
                    }
                }
            }
            const Rect patch{left, upper, right - left + 1, lower - upper + 1};
            // area counts blue pixels only, without the holes a label leaves: a 16 by 12 patch has
            // 192 pixels and passes with up to 72 of them missing.
            if (patch.width >= 16 && patch.height >= 12 && area >= 120) {
                found.push_back(patch);
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
    return found;
}

}  // namespace testing_support
