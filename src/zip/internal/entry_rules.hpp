// How an entry's stored name and attributes are interpreted on extraction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zip_reader {

// The name itself when it stays inside the folder it is extracted into; nothing when it holds a
// NUL, starts with "/", or a ".." part climbs above the start. Only "/" separates parts.
std::optional<std::string> safe_relative_path(std::string_view name);

// A name ending in "/" or "\" stands for a folder.
bool is_folder_name(std::string_view name);

// The Unix mode recorded for an entry, from the system that made it and its external attributes.
std::optional<std::uint32_t> unix_mode(std::uint8_t made_by_system,
                                       std::uint32_t external_attributes);

}  // namespace zip_reader
