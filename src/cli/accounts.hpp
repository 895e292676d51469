// Whose SketchUp versions a command works on: the account the program runs as, every local
// account, or the ones named.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/sketchup_install.hpp"
#include "cli/options.hpp"
#include "engine/environment.hpp"

namespace cli {

// One account's versions, newest first.
struct Searched {
    std::optional<std::string> user;  // the account's name, when known
    std::vector<SketchUpInstall> found;
};

// The accounts the options name and what was found in each home, in the accounts' order; or the
// usage problem: another account named without root (--all-users, or --user with a name not the
// program's own), or a name the password database does not know. Without `recover` (a dry run)
// what a cut-off installation left is not finished first. A change aimed only at folders given
// by hand names no version, so nothing is searched (each folder is finished when worked on).
std::expected<std::vector<Searched>, std::string> search_accounts(const Options& options,
                                                                  const engine::Environment& env,
                                                                  bool recover);

}  // namespace cli
