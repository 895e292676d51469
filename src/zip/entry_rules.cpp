// The safe path, folder flag and Unix mode of an entry, from its name and attributes.
#include "zip/internal/entry_rules.hpp"

namespace zip_reader {
namespace {

// Judges an entry by its name and attributes alone, with no state and no file access. The path and
// mode functions answer with nothing when the input is refused or tells nothing, so callers must
// handle that case; the folder test looks only at the last character.
constexpr std::uint8_t system_ms_dos = 0;
constexpr std::uint8_t system_unix = 3;

}  // namespace

// The depth is that of the folder reached so far: "a/../b" goes 1, 0, 1 and passes, while
// "a/../../b" meets its second ".." at 0 and is refused. An accepted name comes back unchanged,
// its dots included.
std::optional<std::string> safe_relative_path(std::string_view name) {
    if (name.find('\0') != std::string_view::npos || name.starts_with('/')) {
        return std::nullopt;
    }
    std::size_t depth = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = name.find('/', start);
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (depth == 0) {
                return std::nullopt;
            }
            --depth;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return std::string(name);
}

bool is_folder_name(std::string_view name) {
    return name.ends_with('/') || name.ends_with('\\');
}

std::optional<std::uint32_t> unix_mode(std::uint8_t made_by_system,
                                       std::uint32_t external_attributes) {
    if (external_attributes == 0) {
        return std::nullopt;
    }
    switch (made_by_system) {
        case system_unix:
            // The mode is the high half: 0x81A40000 gives 0100644.
            return external_attributes >> 16;
        case system_ms_dos: {
            std::uint32_t mode = (external_attributes & 0x10) != 0 ? 040775 : 0100664;
            if ((external_attributes & 0x01) != 0) {
                mode &= 0555;
            }
            return mode;
        }
        default:
            return std::nullopt;
    }
}

}  // namespace zip_reader
