// The listing of `korva-install list`, as text and as JSON.
#pragma once

#include <string>
#include <vector>

#include "base/sketchup_install.hpp"

// What `korva-install list` prints: the detected versions in the window's order and whether
// SketchUp runs.
namespace cli {

// For people: a block of lines per version, then the running state.
std::string list_text(const std::vector<SketchUpInstall>& found, bool sketchup_running);

// For scripts: one JSON object on one line, {"sketchup_running": …, "targets": […]}.
std::string list_json(const std::vector<SketchUpInstall>& found, bool sketchup_running);

}  // namespace cli
