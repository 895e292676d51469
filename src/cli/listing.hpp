// The listing of `korva-install list`, as text and as JSON.
#pragma once

#include <string>
#include <vector>

#include "cli/accounts.hpp"

// What `korva-install list` prints: the detected versions in the window's order, account by
// account, and whether SketchUp runs.
namespace cli {

// For people: a block of lines per version, then the running state. With accounts named, each
// block says whose version it is.
std::string list_text(const std::vector<Searched>& accounts, bool with_users,
                      bool sketchup_running);

// For scripts: one JSON object on one line, {"sketchup_running": …, "targets": […]}; with
// accounts named each target also has "user".
std::string list_json(const std::vector<Searched>& accounts, bool with_users,
                      bool sketchup_running);

}  // namespace cli
