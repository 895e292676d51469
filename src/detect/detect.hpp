// Finding the user's SketchUp versions, the Korva version installed in each, and whether
// SketchUp is running.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/sketchup_install.hpp"

namespace detect {

// The folders the scan looks in. Tests use a temporary folder instead of the real ones.
struct Roots {
    std::filesystem::path home;  // empty: no home folder known, nothing is found
    std::filesystem::path applications = "/Applications";

    // HOME (when set and not empty), else the password database entry of the current user.
    static Roots system();
};

inline const std::filesystem::path kPgrep = "/usr/bin/pgrep";

// The SketchUp versions 2017-2032 of the current user, newest first. Never fails.
std::vector<SketchUpInstall> detect_sketchup(const Roots& roots = Roots::system());

// The Korva version installed in a Plugins folder, if one can be read.
std::optional<std::string> installed_version(const std::filesystem::path& plugins_dir);

// True when a process named exactly "SketchUp" runs.
bool sketchup_running(const std::filesystem::path& pgrep = kPgrep);

// The Plugins folder that a folder picked by the user stands for.
std::filesystem::path plugins_dir_from_picked(const std::filesystem::path& picked);

}  // namespace detect
