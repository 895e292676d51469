// The highest release serial this account has seen, per signing key: one line "<key id> <serial>"
// each, in a small file replaced whole on every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace net::release_state {

using Serials = std::map<std::string, std::uint64_t>;

// The serials a file's text holds; nothing at all unless the whole text is of that form (each
// line ends with a newline, no key twice).
Serials parse(std::string_view text);

// What the file holds. A file that is missing, unreadable or not entirely of that form holds
// nothing: the next verified document rewrites it.
Serials read(const std::filesystem::path& file);

// Replaces the file atomically (a temporary file beside it, flushed, renamed over it), making its
// folder first. The system's description of the failure, when it fails.
std::optional<std::string> write(const std::filesystem::path& file, const Serials& serials);

}  // namespace net::release_state
