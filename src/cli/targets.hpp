#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/sketchup_install.hpp"
#include "cli/options.hpp"

namespace cli {

// The Plugins folders a command works on, in the window's order: the chosen detected versions
// newest first, then the hand-picked folders in the order given. previous_versions runs parallel,
// as the window's install run takes it.
struct Targets {
    std::vector<std::filesystem::path> plugins_dirs;
    std::vector<std::optional<std::string>> previous_versions;
};

// The targets the options name among the detected versions, or the usage problem: a year that
// was not detected, or --all with nothing detected and no folder given. Hand-picked folders go
// through the window's picked-folder rule, and every folder is kept once, by where it leads.
std::expected<Targets, std::string> resolve_targets(const Options& options,
                                                    const std::vector<SketchUpInstall>& found);

}  // namespace cli
