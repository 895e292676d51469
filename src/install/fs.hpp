#pragma once

#include <filesystem>

// File-system steps of an installation that report the system's error number (0 on success), so
// that messages carry the error of the very call that failed.
namespace install {

// Creates the folder and every missing parent with mode 0777 (less the umask). An existing
// folder is fine.
int create_dir_all(const std::filesystem::path& dir);

// Removes a folder with everything beneath it. A symbolic link, at the top or inside, is removed
// itself and never followed; anything else at the top that is not a folder gives ENOTDIR.
int remove_tree(const std::filesystem::path& dir);

}  // namespace install
