#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "engine/environment.hpp"

// The world a test runs the installer in, all under one temporary folder `dir`: the home the
// SketchUp folders are looked for in (dir/home), the Applications folder (dir/Applications), the
// temporary folder (dir/tmp) and a pgrep of its own (dir/pgrep).
namespace testing_support {

// The engine's environment in the sandbox, against a release service where nothing answers
// (connections are refused at once), with a pgrep that finds SketchUp running or not.
engine::Environment sandbox_environment(const std::filesystem::path& dir,
                                        bool sketchup_runs = false);

// Makes the sandbox's pgrep find SketchUp (it prints a process id) or not (exit status 1).
void set_sketchup_running(const std::filesystem::path& dir, bool running);

// The variables a program started in the sandbox gets: its home and temporary folder (made here),
// and no state folder of the account's own, so that the state goes below the home.
std::map<std::string, std::optional<std::string>> sandbox_variables(
    const std::filesystem::path& dir);

// A previous installation in a Plugins folder, with modes of its own, beside another plug-in's
// file.
void install_old_version(const std::filesystem::path& plugins);

}  // namespace testing_support
