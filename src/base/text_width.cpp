// How many columns characters take on a terminal, over the width tables generated from the
// Unicode Character Database at build time.
#include <algorithm>

#include "base/internal/lower_case_table.hpp"
#include "base/text.hpp"

namespace text {
namespace {

bool in_ranges(const unicode::CodeRange* ranges, std::size_t count, char32_t c) {
    const auto* end = ranges + count;
    const auto* it =
        std::upper_bound(ranges, end, c, [](char32_t v, const auto& r) { return v < r.first; });
    return it != ranges && c <= (it - 1)->last;
}

// Characters of no width that are not marks: the zero-width space, joiners and direction marks,
// the word joiner and invisible operators, the byte order mark, and the Hangul vowels and final
// consonants that join the syllable before them.
bool joins_or_invisible(char32_t c) {
    return (c >= 0x1160 && c <= 0x11FF) || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

}  // namespace

std::size_t column_width(char32_t c) {
    if (joins_or_invisible(c) || in_ranges(unicode::combining, unicode::combining_count, c)) {
        return 0;
    }
    return in_ranges(unicode::wide, unicode::wide_count, c) ? 2 : 1;
}

std::size_t display_width(std::string_view utf8) {
    std::size_t width = 0;
    while (!utf8.empty()) {
        const CodePoint point = decode_lenient(utf8);
        width += column_width(point.value);
        utf8.remove_prefix(point.length);
    }
    return width;
}

}  // namespace text
