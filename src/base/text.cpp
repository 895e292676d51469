// UTF-8 checks and repair, lower-casing, hex digits and the display forms of paths and system
// errors.
#include "base/text.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "words/system_error.hpp"

namespace text {
namespace {

// Length of the well-formed UTF-8 sequence at the start of s, or 0 when it is ill-formed.
// On an ill-formed sequence, *bad receives the length of its maximal valid prefix (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t* bad) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        return 1;
    }
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        *bad = 1;
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= s.size()) {
            *bad = i;
            return 0;
        }
        const unsigned char b = byte(i);
        const unsigned char min = i == 1 ? lo : 0x80;
        const unsigned char max = i == 1 ? hi : 0xBF;
        if (b < min || b > max) {
            *bad = i;
            return 0;
        }
    }
    return need;
}

// strerror_r is the GNU variant (returns the text) on glibc and the XSI one (returns a code)
// elsewhere.
[[maybe_unused]] const char* strerror_text(const char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* strerror_text(int code, const char* buffer) {
    return code == 0 ? buffer : "Unknown error";
}

}  // namespace

std::optional<CodePoint> decode_first(std::string_view bytes) {
    if (bytes.empty()) {
        return std::nullopt;
    }
    std::size_t bad = 0;
    const std::size_t n = sequence_length(bytes, &bad);
    if (n == 0) {
        return std::nullopt;
    }
    const auto b = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(bytes[k]));
    };
    static constexpr char32_t lead_mask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    char32_t value = b(0) & lead_mask[n];
    for (std::size_t k = 1; k < n; ++k) {
        value = value << 6 | (b(k) & 0x3F);
    }
    return CodePoint{value, n};
}

CodePoint decode_lenient(std::string_view bytes) {
    if (const auto point = decode_first(bytes)) {
        return *point;
    }
    return CodePoint{static_cast<unsigned char>(bytes[0]), 1};
}

std::string hex_lower(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (const unsigned char byte : bytes) {
        out += digits[byte >> 4];
        out += digits[byte & 0x0F];
    }
    return out;
}

bool is_sha256_hex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t bad = 0;
        const std::size_t n = sequence_length(bytes, &bad);
        if (n == 0) {
            return false;
        }
        bytes.remove_prefix(n);
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t bad = 0;
        const std::size_t n = sequence_length(bytes, &bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            bytes.remove_prefix(bad);
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

std::string display_path(const std::filesystem::path& path) {
    return to_valid_utf8(path.native());
}

std::string shown_path(const std::filesystem::path& path) {
    return shown_in_message(display_path(path));
}

std::string os_error(int error_number) {
    char buffer[256];
    const char* description =
        strerror_text(strerror_r(error_number, buffer, sizeof buffer), buffer);
    return words::system_error(error_number, description);
}

std::string error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category()) {
        return os_error(error.value());
    }
    return error.message();
}

namespace {

// Characters that steer a display instead of showing something.
bool steers_display(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The pieces (characters as shown) whose widths add up to more than `room`, shortened to at most
// `room`: as many from the start as fit in `start_room` (at most half the room less one), "…" (one
// unit), and as many from the end as fit in what is left.
std::string cut_in_middle(const std::vector<std::string>& pieces,
                          const std::vector<std::size_t>& widths, std::size_t room,
                          std::size_t start_room = std::string::npos) {
    if (room == 0) {
        return {};
    }
    start_room = std::min(start_room, (room - 1) / 2);
    std::size_t head = 0;
    std::size_t used = 0;
    while (head < pieces.size() && used + widths[head] <= start_room) {
        used += widths[head++];
    }
    std::size_t tail = pieces.size();
    while (tail > head && used + widths[tail - 1] <= room - 1) {
        used += widths[--tail];
    }
    std::string out;
    for (std::size_t i = 0; i < head; ++i) {
        out += pieces[i];
    }
    out += "…";
    for (std::size_t i = tail; i < pieces.size(); ++i) {
        out += pieces[i];
    }
    return out;
}

}  // namespace

std::string shown_in_message(std::string_view bytes, std::size_t max_chars) {
    // Each character as it is shown, so that the shortening never cuts one in two.
    std::vector<std::string> shown;
    while (!bytes.empty()) {
        const auto point = decode_first(bytes);
        char escape[16];
        if (!point) {
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(bytes[0]));
            shown.emplace_back(escape);
            bytes.remove_prefix(1);
            continue;
        }
        if (steers_display(point->value)) {
            std::snprintf(escape, sizeof escape, point->value < 0x100 ? "\\x%02x" : "\\u%04x",
                          static_cast<unsigned>(point->value));
            shown.emplace_back(escape);
        } else {
            shown.emplace_back(bytes.substr(0, point->length));
        }
        bytes.remove_prefix(point->length);
    }
    if (shown.size() <= max_chars || max_chars < 2) {
        std::string out;
        for (const std::string& c : shown) {
            out += c;
        }
        return out;
    }
    return cut_in_middle(shown, std::vector<std::size_t>(shown.size(), 1), max_chars);
}

std::string shortened_to_columns(std::string_view utf8, std::size_t columns,
                                 std::size_t start_columns) {
    if (display_width(utf8) <= columns) {
        return std::string(utf8);
    }
    // Each character with the marks that join it, which take no column of their own.
    std::vector<std::string> pieces;
    std::vector<std::size_t> widths;
    while (!utf8.empty()) {
        const CodePoint point = decode_lenient(utf8);
        const std::size_t width = column_width(point.value);
        if (width == 0 && !pieces.empty()) {
            pieces.back().append(utf8.substr(0, point.length));
        } else {
            pieces.emplace_back(utf8.substr(0, point.length));
            widths.push_back(width);
        }
        utf8.remove_prefix(point.length);
    }
    return cut_in_middle(pieces, widths, columns, start_columns);
}

std::string printable_line(std::string_view bytes, std::size_t max_chars) {
    std::string out;
    std::size_t kept = 0;
    while (!bytes.empty() && kept < max_chars) {
        const auto point = decode_first(bytes);
        const std::size_t length = point ? point->length : 1;
        if (point && !steers_display(point->value)) {
            out.append(bytes.substr(0, length));
            ++kept;
        }
        bytes.remove_prefix(length);
    }
    return out;
}

}  // namespace text
