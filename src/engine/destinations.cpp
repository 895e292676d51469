/*
 * Settles an install run's folders and their versions as two parallel lists: one pass reads the
 * picked folders' versions, a second rebuilds both lists without repeats.
 */
#include "engine/destinations.hpp"

#include "base/paths.hpp"
#include "detect/detect.hpp"
#include "install/install.hpp"

namespace engine {

void settle_destinations(std::vector<std::filesystem::path>& destinations,
                         std::vector<std::optional<std::string>>& previous_versions,
                         std::size_t first_picked) {
    // Gives each folder a version slot, empty where none was passed, so index i is valid in both
    // lists.
    previous_versions.resize(destinations.size());
    for (std::size_t i = first_picked; i < destinations.size(); ++i) {
        // What a cut-off installation left is finished or undone before the version is read,
        // as the start does for the folders it finds.
        (void)install::finish_interrupted(destinations[i]);
        previous_versions[i] = detect::installed_version(destinations[i]);
    }
    std::vector<std::filesystem::path> seen;
    std::vector<std::filesystem::path> kept_dirs;
    std::vector<std::optional<std::string>> kept_versions;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        // The resolved path serves only for comparing; the list keeps the path as given.
        auto folder = paths::resolved(destinations[i]);
        bool repeated = false;
        for (const auto& earlier : seen) {
            repeated = repeated || paths::same_path(earlier, folder);
        }
        // The earliest entry wins: with A, B, A and first_picked 2, the last A goes, along with
        // the version just read for it.
        if (!repeated) {
            seen.push_back(std::move(folder));
            kept_dirs.push_back(std::move(destinations[i]));
            kept_versions.push_back(std::move(previous_versions[i]));
        }
    }
    destinations = std::move(kept_dirs);
    previous_versions = std::move(kept_versions);
}

}  // namespace engine
