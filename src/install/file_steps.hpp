#pragma once

#include <filesystem>
#include <vector>

// File-system steps of an installation that report the system's error number (0 on success), so
// that messages carry the error of the very call that failed.
namespace install {

// Creates the folder and every missing parent with mode 0777 (less the umask). An existing
// folder is fine. Each folder made here is appended to `created`, when given.
int create_dir_all(const std::filesystem::path& dir,
                   std::vector<std::filesystem::path>* created = nullptr);

// Removes whatever stands at the path: a folder with everything beneath it, anything else (a link
// included) itself. Nothing there counts as success.
int remove_entry(const std::filesystem::path& path);

}  // namespace install
