#pragma once

#include <filesystem>
#include <optional>

// Path rules shared by several modules, on the path's components with "/" as the separator.
namespace paths {

// The final ordinary name of a path: trailing separators and "." parts are ignored; a path that
// ends in ".." or has no ordinary part at all ("/", "", ".") has none.
std::optional<std::filesystem::path> last_name(const std::filesystem::path& path);

}  // namespace paths
