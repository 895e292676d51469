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

// The SketchUp versions 2017-2032 of the current user, newest first. Never fails.
std::vector<SketchUpInstall> detect_sketchup(const Roots& roots = Roots::system());

// The Korva version installed in a Plugins folder, if one can be read.
std::optional<std::string> installed_version(const std::filesystem::path& plugins_dir);

// True when a process named exactly "SketchUp" runs, read from the system's process table.
bool sketchup_running();

// The same question asked of a program that answers like `pgrep -x SketchUp` (tests stand one in):
// true when it exits 0 after printing something. A bare name is not looked up in PATH.
bool sketchup_running(const std::filesystem::path& pgrep);

// The Plugins folder that a folder picked by the user stands for.
std::filesystem::path plugins_dir_from_picked(const std::filesystem::path& picked);

}  // namespace detect
