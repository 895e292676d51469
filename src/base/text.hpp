// Small text helpers shared by every module.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace text {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8, each maximal ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The code point that starts `bytes` and the length of its sequence; nothing when the text is
// empty or does not start with a well-formed sequence.
struct CodePoint {
    char32_t value = 0;
    std::size_t length = 0;
};
std::optional<CodePoint> decode_first(std::string_view bytes);

// The code point that starts non-empty `bytes`, read leniently for showing text that should be
// UTF-8: a byte that starts no well-formed sequence stands for itself (the code point of its value,
// one byte long), so that each bad byte is one character.
CodePoint decode_lenient(std::string_view bytes);

// The columns a character takes on a terminal: 2 for the East Asian Wide and Fullwidth characters
// (CJK ideographs, kana, Hangul syllables, full-width punctuation such as "，"), 0 for combining
// marks and the zero-width characters (U+200B..U+200F, U+2060..U+2064, U+FEFF) and for the
// Hangul vowels and final consonants that join the syllable before them, 1 for the rest,
// ambiguous ones such as "…" included.
std::size_t column_width(char32_t c);

// The columns UTF-8 text takes on a terminal: column_width of each character of decode_lenient.
std::size_t display_width(std::string_view utf8);

// Text read from outside, fit to be shown on one line of the window or a terminal: control
// characters (NUL, line breaks, escape and the rest of C0, DEL, C1), the line and paragraph
// separators and the bidirectional controls are dropped, as are bytes that are not UTF-8, and
// at most `max_chars` characters are kept.
std::string printable_line(std::string_view bytes, std::size_t max_chars);

// A name or path from outside as a message shows it: every character that would steer the display
// (those printable_line drops) and every byte that is not UTF-8 written as an escape ("\x00",
// "\u202e"), and a text of more than `max_chars` characters shortened in the middle, where "…"
// stands for what is left out. A backslash stays an ordinary character.
std::string shown_in_message(std::string_view bytes, std::size_t max_chars = 160);

// UTF-8 text fit to at most `columns` terminal columns (display_width): as it is when it fits,
// else its beginning and its end with "…" (one column) where the middle was cut, as
// shown_in_message shortens a name. The beginning takes half the columns, or `start_columns` when
// that is less, which leaves more of the end (the last names of a path).
std::string shortened_to_columns(std::string_view utf8, std::size_t columns,
                                 std::size_t start_columns = std::string_view::npos);

// Bytes as lower-case hexadecimal digits, two a byte.
std::string hex_lower(std::span<const unsigned char> bytes);
// Whether the text is a SHA-256 digest as hex_lower writes one: 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);

// Unicode's default lower-case form of UTF-8 text, every script included (so the byte length may
// change: U+0130 becomes two code points, U+212A one byte). Bytes that are not UTF-8 stay as
// they are.
std::string to_lower(std::string_view utf8);

// UTF-8 text under Unicode's NFKC_Casefold, code point by code point: letter case of every script
// folded, compatibility forms to their plain ones (full-width letters, the Kelvin sign, the long
// s) and default-ignorable characters dropped, so that two names a case-insensitive volume may
// take for one compare equal. Bytes that are not UTF-8 stay as they are.
std::string fold_case(std::string_view utf8);

// A path as the user sees it: its native form with bytes that are not UTF-8 replaced by U+FFFD.
std::string display_path(const std::filesystem::path& path);

// A path as a message shows it: display_path, then shown_in_message.
std::string shown_path(const std::filesystem::path& path);

// An error number as the {error} of a message (words::system_error): for the errors users meet
// their Chinese meaning with the system's description and " os error {n}" in full-width brackets
// after it, and the next step on a line of its own where there is one; for the rest the system's
// description followed by " (os error {n})".
std::string os_error(int error_number);

// os_error for a std::error_code from the system category; other categories give their message.
std::string error_text(const std::error_code& error);

}  // namespace text
