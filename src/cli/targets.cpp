#include "cli/targets.hpp"

#include <algorithm>

#include "base/paths.hpp"
#include "detect/detect.hpp"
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
    std::vector<std::filesystem::path> picked;
    for (const auto& dir : options.dirs) {
        // Relative to where the command runs; the folder dialog only ever gives whole paths.
        std::error_code ignored;
        auto absolute = std::filesystem::absolute(dir, ignored);
        auto plugins = detect::plugins_dir_from_picked(absolute.empty() ? dir : absolute);
        if (std::ranges::none_of(picked,
                                 [&](const auto& p) { return paths::same_path(p, plugins); })) {
            picked.push_back(std::move(plugins));
        }
    }
    for (auto& dir : picked) {
        targets.plugins_dirs.push_back(std::move(dir));
        targets.previous_versions.emplace_back();  // as for a folder picked in the window
    }
    return targets;
}

}  // namespace cli
