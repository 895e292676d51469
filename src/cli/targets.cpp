#include "cli/targets.hpp"

#include <algorithm>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "words/cli_words.hpp"

namespace cli {
namespace {

// A folder given with --dir exists, or is a Plugins folder whose parent exists. ".." steps are
// taken by name, as when folders are compared.
bool may_be_target(const std::filesystem::path& dir) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(dir, error);
    const auto folder = paths::resolved(error ? dir : absolute);
    if (std::filesystem::exists(folder, error)) {
        return true;
    }
    const auto last = paths::last_name(folder);
    // Without the trailing "/", which would ask for a folder: a file in its place counts.
    auto parent = (folder / "..").lexically_normal();
    if (!parent.has_filename() && parent.has_relative_path()) {
        parent = parent.parent_path();
    }
    return last && last->native() == "Plugins" && std::filesystem::exists(parent, error);
}

}  // namespace

std::expected<Targets, std::string> resolve_targets(const Options& options,
                                                    const std::vector<SketchUpInstall>& found) {
    if (options.all && found.empty() && options.dirs.empty()) {
        return std::unexpected(std::string(words::kAllFoundNothing));
    }
    for (const auto& dir : options.dirs) {
        if (!may_be_target(dir)) {
            return std::unexpected(words::dir_missing(text::display_path(dir)));
        }
    }

    Targets targets;
    for (const std::uint32_t year : options.years) {
        if (std::ranges::none_of(found, [&](const auto& s) { return s.year == year; }) &&
            std::ranges::find(targets.missing_years, year) == targets.missing_years.end()) {
            targets.missing_years.push_back(year);
        }
    }
    for (const SketchUpInstall& sketchup : found) {
        if (options.all || std::ranges::find(options.years, sketchup.year) != options.years.end()) {
            targets.destinations.push_back(engine::Destination::detected(sketchup));
        }
    }
    for (const auto& dir : options.dirs) {
        // Relative to where the command runs; the folder dialog only ever gives whole paths.
        std::error_code ignored;
        auto absolute = std::filesystem::absolute(dir, ignored);
        targets.destinations.push_back(engine::Destination::picked(absolute.empty() ? dir : absolute));
    }
    return targets;
}

}  // namespace cli
