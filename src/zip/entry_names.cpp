// Entry names as text: the Unicode Path field, UTF-8, or code page 437.
#include "zip/internal/entry_names.hpp"

#include <zlib.h>

#include "base/text.hpp"
#include "zip/internal/byte_reads.hpp"
#include "zip/internal/extra_fields.hpp"

namespace zip_reader {
namespace {

constexpr std::uint16_t utf8_flag = 0x0800;
constexpr std::uint16_t unicode_path_field = 0x7075;

// Code page 437 from 0x80 on; below that it is ASCII.
constexpr char16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

std::string from_cp437(std::string_view stored) {
    std::string out;
    out.reserve(stored.size() * 2);
    for (const char c : stored) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
            continue;
        }
        const char16_t u = cp437_high[b - 0x80];
        if (u < 0x800) {
            out += static_cast<char>(0xC0 | u >> 6);
        } else {
            out += static_cast<char>(0xE0 | u >> 12);
            out += static_cast<char>(0x80 | (u >> 6 & 0x3F));
        }
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

}  // namespace

std::string entry_name(std::string_view stored, std::uint16_t flags, std::string_view extra) {
    // The field carries the CRC-32 of the name it was written for; a tool that renamed the entry
    // without updating the field leaves it stale, and then it does not count.
    if (const auto field = extra_field(extra, unicode_path_field);
        field && field->size() >= 5 && (*field)[0] == 1) {
        const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(stored.data()), stored.size());
        const std::string_view unicode = field->substr(5);
        if (little_endian(field->data() + 1, 4) == crc && text::is_valid_utf8(unicode)) {
            return std::string(unicode);
        }
    }
    if ((flags & utf8_flag) != 0 || text::is_valid_utf8(stored)) {
        return text::to_valid_utf8(stored);
    }
    return from_cp437(stored);
}

}  // namespace zip_reader
