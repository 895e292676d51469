// Unicode's default lower-case conversion, over tables generated from the Unicode Character
// Database at build time.
#include <algorithm>
#include <vector>

#include "base/internal/lower_case_table.hpp"
#include "base/text.hpp"

namespace text {
namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kNotDecoded = 0xFFFFFFFF;

// The ranges must be sorted and must not overlap: upper_bound finds the first range that starts
// after c, so only the range before it can hold c. With ranges 0x41..0x5A and 0x61..0x7A, c = 0x5B
// lands on the second, and the first ends too early, so the answer is false. A result equal to
// `ranges` means c lies before the first range and there is no earlier one to read.
bool in_ranges(const unicode::CodeRange* ranges, std::size_t count, char32_t c) {
    const auto* end = ranges + count;
    const auto* it =
        std::upper_bound(ranges, end, c, [](char32_t v, const auto& r) { return v < r.first; });
    return it != ranges && c <= (it - 1)->last;
}

bool is_cased(char32_t c) {
    return in_ranges(unicode::cased, unicode::cased_count, c);
}
bool is_case_ignorable(char32_t c) {
    return in_ranges(unicode::case_ignorable, unicode::case_ignorable_count, c);
}

// One code point of well-formed UTF-8 and its length; a byte that does not start one comes back
// as kNotDecoded with length 1 and is copied as it is.
char32_t decode(std::string_view s, std::size_t i, std::size_t* length) {
    const auto point = decode_first(s.substr(i));
    *length = point ? point->length : 1;
    return point ? point->value : kNotDecoded;
}

// Both callers copy undecoded bytes themselves, so kNotDecoded does not reach this function.
// U+03C2 takes the two-byte branch: 0xC0 | 0x0F gives 0xCF and 0x80 | 0x02 gives 0x82.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The Final_Sigma condition: a cased letter before (case-ignorable ones skipped) and none after.
bool ends_a_word(const std::vector<char32_t>& text, std::size_t at) {
    auto cased_beside = [&](std::size_t i, int step) {
        // A step of -1 becomes the largest size_t, so adding it subtracts one. Going below index 0
        // wraps to a huge value, which lets the same `i < text.size()` test end the scan in both
        // directions.
        for (; i < text.size(); i += static_cast<std::size_t>(step)) {
            // An undecoded byte stops the scan and counts as not cased. The ignorable test comes
            // first, so a character that is both cased and case-ignorable is skipped.
            if (text[i] == kNotDecoded || !is_case_ignorable(text[i])) {
                return text[i] != kNotDecoded && is_cased(text[i]);
            }
        }
        return false;
    };
    return at > 0 && cased_beside(at - 1, -1) && !cased_beside(at + 1, 1);
}

}  // namespace

std::string fold_case(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const auto* mappings = unicode::fold_mappings;
    const auto* end = mappings + unicode::fold_mappings_count;
    for (std::size_t i = 0, length = 0; i < utf8.size(); i += length) {
        const char32_t c = decode(utf8, i, &length);
        const auto* it = std::lower_bound(mappings, end, c,
                                          [](const auto& m, char32_t v) { return m.from < v; });
        // The `it == end` test must precede reading `it->from`. Characters without a mapping keep
        // their original bytes and are not encoded again.
        if (c == kNotDecoded || it == end || it->from != c) {
            out.append(utf8.substr(i, length));
            continue;
        }
        // A mapping of length 0 writes nothing, which is how a character is dropped.
        for (std::uint32_t k = 0; k < it->length; ++k) {
            append_utf8(out, unicode::fold_points[it->first + k]);
        }
    }
    return out;
}

std::string to_lower(std::string_view utf8) {
    // The whole text is decoded before anything is written, because ends_a_word looks at
    // characters on both sides of a sigma.
    std::vector<char32_t> decoded;
    std::vector<unsigned char> raw;  // the byte of each code point that did not decode
    for (std::size_t i = 0, length = 0; i < utf8.size(); i += length) {
        decoded.push_back(decode(utf8, i, &length));
        // One byte is stored for every entry, decoded or not, so that raw and decoded share an
        // index. It is read back only for kNotDecoded, where the sequence is exactly one byte
        // long.
        raw.push_back(static_cast<unsigned char>(utf8[i]));
    }
    std::string out;
    out.reserve(utf8.size());
    const auto* mappings = unicode::lower_mappings;
    const auto* mappings_end = mappings + unicode::lower_mappings_count;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const char32_t c = decoded[i];
        if (c == kNotDecoded) {
            out += static_cast<char>(raw[i]);
        } else if (c == kCapitalSigma && ends_a_word(decoded, i)) {
            // Tested before the table, which holds one context-free answer per code point. In "ΟΣ"
            // the sigma follows a cased letter and ends the text, so it becomes "ς"; a lone "Σ"
            // has nothing before it and goes to the table.
            append_utf8(out, kFinalSigma);
        } else if (const auto* m = std::lower_bound(
                       mappings, mappings_end, c,
                       [](const unicode::LowerMapping& m, char32_t v) { return m.from < v; });
                   m != mappings_end && m->from == c) {
            for (const char32_t to : m->to) {
                // Zeros are padding: U+0130 is stored as U+0069, U+0307, 0. A real U+0000 in the
                // text is unaffected, since it has no mapping and takes the last branch.
                if (to != 0) {
                    append_utf8(out, to);
                }
            }
        } else {
            append_utf8(out, c);
        }
    }
    return out;
}

}  // namespace text
