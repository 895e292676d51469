#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace cli {

// Removes the folder "Korva" and the file "Korva.rb" from a Plugins folder. A symbolic link in
// either place, or inside the folder, is removed itself and never followed. The report line of
// what was removed, or the failure line; nothing else in the folder is touched.
std::expected<std::string, std::string> uninstall_korva(const std::filesystem::path& plugins_dir);

}  // namespace cli
