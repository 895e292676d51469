#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace install {

// What install_rbz did in one Plugins folder.
struct InstallOutcome {
    std::filesystem::path plugins_dir;
    std::optional<std::string> previous_version;
    std::uint64_t files_written = 0;  // regular files only
};

// SHA-256 of a file as 64 lower-case hexadecimal digits.
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& file);

// Checks the package, replaces the old Korva folder and entry file, and unpacks every entry. The
// old installation is kept until the new one is complete: on failure it is back in place and what
// this call created is gone. A stop requested through `stop` ends the call as such a failure,
// with the message words::kInstallCancelled.
std::expected<InstallOutcome, std::string> install_rbz(const std::filesystem::path& package,
                                                       const std::filesystem::path& plugins_dir,
                                                       std::optional<std::string> previous_version,
                                                       std::stop_token stop = {});

// Removes a folder with everything beneath it; 0 or the error number. A symbolic link, at the top
// or inside, is removed itself and never followed; anything else at the top that is not a folder
// gives ENOTDIR.
int remove_tree(const std::filesystem::path& dir);

}  // namespace install
