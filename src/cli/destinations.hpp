// The destinations a command line names, and the years it names that are not here.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/sketchup_install.hpp"
#include "cli/accounts.hpp"
#include "cli/options.hpp"
#include "engine/destination.hpp"

namespace cli {

// The Plugins folders a command works on, in the window's order: the chosen detected versions
// newest first, then the hand-picked folders in the order given.
struct Chosen {
    std::vector<engine::Destination> destinations;
    std::vector<std::uint32_t> missing_years;  // named with --sketchup, not detected
    // --all with no SketchUp detected and no folder given: nothing to work on, which is a failure
    // of the run and no misuse of the options.
    bool nothing_detected = false;
};

// The destinations the options name among the detected versions, or the usage problem: a --dir
// folder that does not exist (a typo must not become a new folder tree somewhere else) unless it
// is a Plugins folder whose parent exists.
// A year that was not detected is no usage problem: it is listed and the others go on.
// With accounts named (--all-users, --user) an account without SketchUp is no usage problem, and
// every version of theirs is a target unless years are given. Detected destinations carry their
// account's name. Hand-picked folders go through the window's picked-folder rule; the run keeps
// every folder once, by where it leads.
std::expected<Chosen, std::string> choose_destinations(const Options& options,
                                                       const std::vector<Searched>& accounts);

}  // namespace cli
