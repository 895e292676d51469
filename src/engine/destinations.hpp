#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// Readies the lists an install run is given, on the thread that runs it, since both look at the
// disk. The hand-picked folders, from `first_picked` on, get the Korva version installed in them,
// read as for a detected version, so their result lines tell an upgrade from a fresh install.
// Then each folder stays once: an entry that names a folder already listed before it, through a
// link or a ".." step, is dropped together with its previous version.
void settle_destinations(std::vector<std::filesystem::path>& destinations,
                         std::vector<std::optional<std::string>>& previous_versions,
                         std::size_t first_picked);

}  // namespace engine
