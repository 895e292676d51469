// A Plugins folder an installation or an uninstall works on, as both faces name it: a detected
// SketchUp version's folder, or one the user picked by hand.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/sketchup_install.hpp"

namespace engine {

struct Destination {
    std::filesystem::path plugins_dir;             // as the user is shown it
    std::optional<std::uint32_t> sketchup;         // the year, for a detected version
    std::optional<std::string> installed_version;  // the Korva version found there
    // The account whose SketchUp version this is; none for a folder given by hand.
    std::optional<std::string> user = std::nullopt;

    static Destination detected(const SketchUpInstall& sketchup,
                                std::optional<std::string> user = std::nullopt);
    // A folder given by hand: the Plugins folder the picked folder stands for. Its version is
    // read when the run settles its destinations.
    static Destination picked(const std::filesystem::path& picked_folder);

    friend bool operator==(const Destination&, const Destination&) = default;
};

// Readies the destinations of a run, on the thread that runs it, since both steps look at the
// disk. The hand-picked folders get the Korva version installed in them, read as for a detected
// version (after what a cut-off installation left there is finished), so their results tell an
// upgrade from a fresh install. Then each folder stays once: a destination that names a folder
// listed before it, through a link or a ".." step, is dropped. Without `recover` (a dry run)
// nothing is finished or undone: the version is read as it is.
void settle(std::vector<Destination>& destinations, bool recover = true);

}  // namespace engine
