#include "cli/targets.hpp"

#include <algorithm>

#include "detect/detect.hpp"
#include "engine/destinations.hpp"
#include "words/cli_words.hpp"

namespace cli {

std::expected<Targets, std::string> resolve_targets(const Options& options,
                                                    const std::vector<SketchUpInstall>& found) {
    for (const std::uint32_t year : options.years) {
        if (std::ranges::none_of(found, [&](const auto& s) { return s.year == year; })) {
            return std::unexpected(words::year_not_found(year));
        }
    }
    if (options.all && found.empty() && options.dirs.empty()) {
        return std::unexpected(std::string(words::kAllFoundNothing));
    }

    Targets targets;
    for (const SketchUpInstall& sketchup : found) {
        if (options.all || std::ranges::find(options.years, sketchup.year) != options.years.end()) {
            targets.plugins_dirs.push_back(sketchup.plugins_dir);
            targets.previous_versions.push_back(sketchup.installed_version);
        }
    }
    const std::size_t first_picked = targets.plugins_dirs.size();
    for (const auto& dir : options.dirs) {
        // Relative to where the command runs; the folder dialog only ever gives whole paths.
        std::error_code ignored;
        auto absolute = std::filesystem::absolute(dir, ignored);
        targets.plugins_dirs.push_back(
            detect::plugins_dir_from_picked(absolute.empty() ? dir : absolute));
    }
    // As in the window's run: hand-picked folders get the version found in them, and a folder
    // named twice (also through a link or "..", or as a detected version) is worked on once.
    settle_destinations(targets.plugins_dirs, targets.previous_versions, first_picked);
    return targets;
}

}  // namespace cli
