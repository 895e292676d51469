// Breaking a text into lines that fit a width, at the places line_break.hpp allows.
#include "ui/kit/internal/line_break.hpp"

#include <algorithm>
#include <string_view>

#include "base/text.hpp"

namespace widgets {
namespace {

struct CodePoint {
    char32_t value = 0;
    std::size_t at = 0;  // byte offset
};

// Decodes UTF-8 leniently: a byte that starts no valid sequence stands for itself.
std::vector<CodePoint> decode(std::string_view text) {
    std::vector<CodePoint> out;
    for (std::size_t i = 0; i < text.size();) {
        const text::CodePoint point = text::decode_lenient(text.substr(i));
        out.push_back({point.value, i});
        i += point.length;
    }
    return out;
}

bool is_wide(char32_t c) {
    return text::column_width(c) == 2;
}

// Punctuation that closes: never at the start of a line.
bool closes(char32_t c) {
    constexpr std::u32string_view kClosing = U",.:;!?)]}%'\"，。、：；！？）」』】》〉”’…％";
    return kClosing.find(c) != std::u32string_view::npos;
}

// Punctuation that opens: never at the end of a line.
bool opens(char32_t c) {
    constexpr std::u32string_view kOpening = U"([{（「『【《〈“‘";
    return kOpening.find(c) != std::u32string_view::npos;
}

bool is_space(char32_t c) {
    return c == ' ' || c == '\t';
}

bool is_separator(char32_t c) {
    return c == '/' || c == '\\';
}

// Whether a line may start at `b`, between code points a and b (no spaces between them).
bool may_break_between(char32_t a, char32_t b) {
    if (closes(b) || opens(a)) {
        return false;
    }
    if (is_wide(a) || is_wide(b)) {
        return true;
    }
    // Paths break after a separator, not inside the names between them.
    return is_separator(a) && !is_separator(b);
}

// Which code points stand inside a short Latin bracket group such as "(os error 30)": the
// group is one piece, so that its number never stands alone on the next line. The group may also
// stand in full-width brackets, as a system's own words do after their Chinese meaning
// ("（Read-only file system, os error 30）"); of a group too long to be one piece, its last
// clause ("os error 30") is one. A group of CJK text or a path is left to the usual rules.
std::vector<bool> inside_short_groups(const std::vector<CodePoint>& points) {
    constexpr std::size_t kLongestGroup = 32;    // code points between the brackets
    constexpr std::size_t kLongestClause = 128;  // code points a long group is looked through
    const auto opening = [](char32_t c) { return c == '(' || c == U'（'; };
    const auto closing = [](char32_t c) { return c == ')' || c == U'）'; };
    std::vector<bool> inside(points.size(), false);
    const auto keep_whole = [&](std::size_t first, std::size_t end) {
        std::fill(inside.begin() + static_cast<std::ptrdiff_t>(first),
                  inside.begin() + static_cast<std::ptrdiff_t>(end), true);
    };
    for (std::size_t open = 0; open < points.size(); ++open) {
        if (!opening(points[open].value)) {
            continue;
        }
        std::size_t clause = open + 1;  // where the group's last clause starts
        for (std::size_t k = open + 1; k < points.size() && k - open <= kLongestClause + 1; ++k) {
            const char32_t c = points[k].value;
            if (closing(c)) {
                if (k - open <= kLongestGroup + 1) {
                    keep_whole(open + 1, k);
                } else if (k - clause <= kLongestGroup && clause > open + 1) {
                    keep_whole(clause + 2, k);  // a break may still come before the clause
                }
                open = k;
                break;
            }
            if (opening(c) || is_wide(c) || is_separator(c)) {
                break;
            }
            if (c == ',' && k + 1 < points.size() && is_space(points[k + 1].value)) {
                clause = k + 1;
            }
        }
    }
    return inside;
}

struct BreakPoint {
    std::size_t at;     // byte offset where the next line would start
    bool poor = false;  // taken only when no other break fits the line
};

bool is_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// Where a line may start, in order, for one paragraph (no line breaks in it). A break between a
// count and the character after it ("4 个文件") is poor: the count would end one line and its
// measure word begin the next.
std::vector<BreakPoint> break_points(const std::vector<CodePoint>& points) {
    const std::vector<bool> grouped = inside_short_groups(points);
    std::vector<BreakPoint> out;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const char32_t a = points[i - 1].value;
        const char32_t b = points[i].value;
        if (is_space(b) || grouped[i]) {
            continue;
        }
        if (is_space(a) || may_break_between(a, b)) {
            std::size_t before = i - 1;
            while (before > 0 && is_space(points[before].value)) {
                --before;
            }
            out.push_back(
                {points[i].at, is_space(a) && is_digit(points[before].value) && is_wide(b)});
        }
    }
    return out;
}

std::size_t trim_end(std::string_view text, std::size_t begin, std::size_t end) {
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) {
        --end;
    }
    return end;
}

void break_paragraph(std::string_view text, std::size_t offset, float width, const Measure& measure,
                     float indent, std::vector<LineSpan>& lines) {
    const auto points = decode(text);
    std::vector<BreakPoint> breaks = break_points(points);
    breaks.push_back({text.size()});
    const auto fits = [&](std::size_t begin, std::size_t end) {
        const float room = lines.empty() ? width : width - indent;
        return measure(text.substr(begin, trim_end(text, begin, end) - begin)) <= room;
    };
    const auto emit = [&](std::size_t begin, std::size_t end) {
        lines.push_back({offset + begin, offset + trim_end(text, begin, end)});
    };

    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t start = 0;
    std::size_t fitting = kNone;       // the furthest break that still fits
    std::size_t fitting_good = kNone;  // the same among the breaks that are not poor
    for (std::size_t k = 0; k < breaks.size();) {
        const std::size_t b = breaks[k].at;
        if (fits(start, b)) {
            fitting = b;
            if (!breaks[k].poor) {
                fitting_good = b;
            }
            ++k;
            continue;
        }
        if (fitting != kNone) {
            const std::size_t end = fitting_good != kNone ? fitting_good : fitting;
            emit(start, end);
            start = end;
            fitting = kNone;
            fitting_good = kNone;
            // Measure again from the new line's start, from the first break after it.
            k = static_cast<std::size_t>(
                std::upper_bound(breaks.begin(), breaks.end(), start,
                                 [](std::size_t at, const BreakPoint& p) { return at < p.at; }) -
                breaks.begin());
            continue;
        }
        // One piece wider than the line: it has to break inside, after as much as fits (at
        // least one character).
        std::size_t cut = start;
        for (const auto& p : points) {
            if (p.at <= start) {
                continue;
            }
            if (p.at > b || !fits(start, p.at)) {
                break;
            }
            if (!closes(p.value)) {  // not even here does a line start with ")" or "。"
                cut = p.at;
            }
        }
        if (cut == start) {
            const auto next = std::find_if(points.begin(), points.end(),
                                           [&](const CodePoint& p) { return p.at > start; });
            cut = next == points.end() ? text.size() : next->at;
        }
        emit(start, cut);
        start = cut;
        if (cut == b) {
            ++k;
        }
    }
    if (start < text.size() || lines.empty() || fitting != kNone) {
        emit(start, text.size());
    }
}

}  // namespace

std::vector<LineSpan> break_lines(std::string_view text, float width, const Measure& measure,
                                  float indent) {
    std::vector<LineSpan> lines;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t end = std::min(text.find('\n', begin), text.size());
        std::vector<LineSpan> part;
        // A paragraph's first line has the full width only for the text's first line.
        const float first = lines.empty() ? width : width - indent;
        std::string_view paragraph = text.substr(begin, end - begin);
        if (!paragraph.empty() && paragraph.back() == '\r') {
            paragraph.remove_suffix(1);
        }
        break_paragraph(paragraph, begin, first, measure, lines.empty() ? indent : 0.0f, part);
        lines.insert(lines.end(), part.begin(), part.end());
        if (end >= text.size()) {
            break;
        }
        begin = end + 1;
    }
    return lines;
}

}  // namespace widgets
