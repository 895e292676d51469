// The release query in a process of its own: the window's process then never loads the network's
// libraries for it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "base/release.hpp"

namespace engine {

// Runs the query program (release_query/main.cpp) for this install id and reads its answer: the
// Release or the query's own failure message, or a message of the program's end when it died or
// answered nothing readable. The program gets no input and none of this process's descriptors but
// its standard error. A stop request kills it at once; it is always reaped before this returns.
// Nothing when it could not be started at all.
std::optional<std::expected<Release, std::string>> query_release_in_program(
    const std::filesystem::path& program, const std::string& install_id, std::stop_token stop);

}  // namespace engine
