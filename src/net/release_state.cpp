// Reading and replacing the file of the highest release serial seen per signing key.
#include "net/internal/release_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <random>
#include <span>
#include <system_error>

#include "base/files.hpp"

namespace net::release_state {
namespace {

// Far more than a few keys need; a larger file is not ours.
constexpr std::size_t kMaxBytes = 65'536;

std::string error_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The id must be exactly 16 lower-case hex digits, which the position of the first space settles,
// and the rest must be decimal digits alone. A second space, a sign or a carriage return therefore
// makes the line unusable.
std::optional<std::pair<std::string, std::uint64_t>> parse_line(std::string_view line) {
    const auto space = line.find(' ');
    if (space != 16) {
        return std::nullopt;
    }
    const std::string_view id = line.substr(0, space);
    const std::string_view digits = line.substr(space + 1);
    if (id.find_first_not_of("0123456789abcdef") != std::string_view::npos || digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint64_t serial = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), serial);
    // A serial above 64 bits, such as 18446744073709551616, passes the digit test and is refused
    // only here.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return std::pair(std::string(id), serial);
}

// A name for the temporary file that no other writer picks.
std::string temporary_name(const std::filesystem::path& file) {
    std::random_device random;
    constexpr std::string_view hex = "0123456789abcdef";
    std::string suffix;
    // Four draws give 32 hex digits, low byte first: 0x1a2b3c4d adds 4d3c2b1a.
    for (int i = 0; i < 4; ++i) {
        const unsigned value = random();
        for (int shift = 0; shift < 32; shift += 8) {
            suffix += hex[(value >> (shift + 4)) & 0x0f];
            suffix += hex[(value >> shift) & 0x0f];
        }
    }
    return "." + file.filename().string() + "." + suffix + ".tmp";
}

}  // namespace

// All or nothing: one malformed line, a repeated id or a last line without its newline empties the
// whole result, so a damaged file never yields some of its serials. Empty text is a valid, empty
// set.
Serials parse(std::string_view text) {
    Serials serials;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            return {};  // cut off
        }
        const auto entry = parse_line(text.substr(0, end));
        if (!entry || serials.contains(entry->first)) {
            return {};
        }
        serials.insert(*entry);
        text.remove_prefix(end + 1);
    }
    return serials;
}

// A file that cannot be read whole within the limit gives the same empty result as a damaged one,
// so callers cannot tell these cases from a first run.
Serials read(const std::filesystem::path& file) {
    const std::optional<files::FileHead> head = files::read_regular_file_head(file, kMaxBytes);
    if (!head || !head->whole) {
        return {};
    }
    return parse(head->bytes);
}

std::optional<std::string> write(const std::filesystem::path& file, const Serials& serials) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
        return error.message();
    }
    std::string text;
    for (const auto& [id, serial] : serials) {
        text += id + " " + std::to_string(serial) + "\n";
    }
    // The temporary file sits beside its target because rename replaces a file in one step only
    // within one file system. Readers then find either the old content or the new.
    const std::filesystem::path temporary = file.parent_path() / temporary_name(file);
    files::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        return error_text(errno);
    }
    std::optional<std::string> failure = files::write_all(fd.get(), std::as_bytes(std::span(text)));
    if (!failure) {
        // The data is flushed before the rename, so that the final name does not come to stand for
        // bytes that are not stored yet.
        if (const int flushed = files::flush_to_storage(fd.get()); flushed != 0) {
            failure = error_text(flushed);
        }
    }
    // Closing can report a late write error, so it is checked before the old file is replaced.
    // Releasing the descriptor first keeps it from being closed twice.
    if (!failure && ::close(fd.release()) != 0) {
        failure = error_text(errno);
    }
    if (!failure && ::rename(temporary.c_str(), file.c_str()) != 0) {
        failure = error_text(errno);
    }
    if (failure) {
        ::unlink(temporary.c_str());
    }
    return failure;
}

}  // namespace net::release_state
