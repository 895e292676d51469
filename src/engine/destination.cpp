// Destinations made from what detection found or the user picked, and settled before a run.
#include "engine/destination.hpp"

#include <utility>

#include "base/paths.hpp"
#include "detect/detect.hpp"
#include "engine/internal/as_owner.hpp"
#include "install/install.hpp"

namespace engine {

Destination Destination::detected(const SketchUpInstall& sketchup,
                                  std::optional<std::string> user) {
    return Destination{sketchup.plugins_dir, sketchup.year, sketchup.installed_version,
                       std::move(user)};
}

Destination Destination::picked(const std::filesystem::path& picked_folder) {
    return Destination{detect::plugins_dir_from_picked(picked_folder), std::nullopt, std::nullopt,
                       std::nullopt};
}

void settle(std::vector<Destination>& destinations, bool recover) {
    for (auto& destination : destinations) {
        if (!destination.sketchup) {
            if (recover) {
                // What a cut-off installation left is finished or undone before the version is
                // read, as the start does for the folders it finds.
                const AsOwner owner(destination.plugins_dir);
                (void)install::finish_interrupted(destination.plugins_dir);
            }
            destination.installed_version = detect::installed_version(destination.plugins_dir);
        }
    }
    std::vector<std::filesystem::path> seen;
    std::vector<Destination> kept;
    for (auto& destination : destinations) {
        auto folder = paths::resolved(destination.plugins_dir);
        bool repeated = false;
        for (const auto& earlier : seen) {
            repeated = repeated || paths::same_path(earlier, folder);
        }
        if (!repeated) {
            seen.push_back(std::move(folder));
            kept.push_back(std::move(destination));
        }
    }
    destinations = std::move(kept);
}

}  // namespace engine
