// Which Plugins folders a command of korva-install works on: the detected versions it names
// and the folders given by hand.
#include "cli/destinations.hpp"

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

std::expected<Chosen, std::string> choose_destinations(const Options& options,
                                                       const std::vector<Searched>& accounts) {
    const bool named_accounts = options.all_users || !options.users.empty();
    std::vector<SketchUpInstall> found;
    for (const Searched& account : accounts) {
        found.insert(found.end(), account.found.begin(), account.found.end());
    }
    if (options.all && !named_accounts && found.empty() && options.dirs.empty()) {
        Chosen none;
        none.nothing_detected = true;
        return none;
    }
    for (const auto& dir : options.dirs) {
        if (!may_be_target(dir)) {
            return std::unexpected(words::dir_missing(text::display_path(dir)));
        }
    }

    Chosen chosen;
    for (const std::uint32_t year : options.years) {
        if (std::ranges::none_of(found, [&](const auto& s) { return s.year == year; }) &&
            std::ranges::find(chosen.missing_years, year) == chosen.missing_years.end()) {
            chosen.missing_years.push_back(year);
        }
    }
    const bool every_year = options.all || (named_accounts && options.years.empty());
    for (const Searched& account : accounts) {
        for (const SketchUpInstall& sketchup : account.found) {
            if (every_year ||
                std::ranges::find(options.years, sketchup.year) != options.years.end()) {
                chosen.destinations.push_back(
                    engine::Destination::detected(sketchup, account.user));
            }
        }
    }
    for (const auto& dir : options.dirs) {
        // Relative to where the command runs; the folder dialog only ever gives whole paths.
        std::error_code ignored;
        auto absolute = std::filesystem::absolute(dir, ignored);
        chosen.destinations.push_back(
            engine::Destination::picked(absolute.empty() ? dir : absolute));
    }
    return chosen;
}

}  // namespace cli
