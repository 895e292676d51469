#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace testing_support {

// Everything under a folder, by relative path: the kind, the permission bits and a file's bytes or
// a link's target. Links are shown, never followed. Two equal snapshots mean the trees are the same
// byte for byte and mode for mode.
using FileTree = std::map<std::string, std::string>;
FileTree snapshot(const std::filesystem::path& root);

}  // namespace testing_support
