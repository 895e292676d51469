// Values fixed at build time. The shipped program and the development program link different
// definitions of these (see cmake/config.cmake).
#pragma once

#include <filesystem>
#include <string>

#include "net/api.hpp"

namespace config {

net::Endpoint release_endpoint();
std::string help_url();

// Where the highest release serial seen per signing key is kept: for this account (on macOS in
// ~/Library/Application Support/Korva Installer, elsewhere in $XDG_STATE_HOME or ~/.local/state),
// or with `for_machine`, for root installing for every account, one file for the whole machine.
// Empty when the account's home folder is unknown: nothing is remembered then.
std::filesystem::path release_state_file(bool for_machine = false);

}  // namespace config
