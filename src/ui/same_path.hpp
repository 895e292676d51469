#pragma once

#include <filesystem>

namespace ui {

// Whether two paths name the same folder for the list of hand-picked folders: their component
// sequences are equal, so repeated separators, a trailing separator and "." components (other
// than a leading one) make no difference. Nothing is looked up on disk.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace ui
