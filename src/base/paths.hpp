// Path rules shared by several modules, on the path's components with "/" as the separator.
#pragma once

#include <filesystem>
#include <optional>

namespace paths {

// The final ordinary name of a path: trailing separators and "." parts are ignored; a path that
// ends in ".." or has no ordinary part at all ("/", "", ".") has none.
std::optional<std::filesystem::path> last_name(const std::filesystem::path& path);

// Whether two paths name the same folder for the list of hand-picked folders: their component
// sequences are equal, so repeated separators, a trailing separator and "." components (other
// than a leading one) make no difference. Nothing is looked up on disk.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The folder a path names, for telling whether two spellings are one folder: the real path (no
// links, no "." or ".." steps) of the nearest ancestor that exists, followed by the rest, whose
// ".." steps are then taken by name (nothing below the existing part can be a link). Looks at
// the disk; a path that cannot be resolved at all comes back in its normal form.
std::filesystem::path resolved(const std::filesystem::path& path);

// The path itself when something stands there, else its nearest ancestor that exists (for a
// folder about to be made, the one it will be made in); nothing when none does.
std::optional<std::filesystem::path> nearest_existing(std::filesystem::path path);

}  // namespace paths
