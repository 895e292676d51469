#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "base/release.hpp"
#include "base/sketchup_install.hpp"
#include "detect/detect.hpp"
#include "engine/msg.hpp"
#include "net/api.hpp"

namespace engine {

// One whole installation on the install worker: download, size and digest checks, and the
// extraction into every destination in turn. Returns one result line per destination; a failure
// stops the run and carries the lines of the destinations finished before it. A stop request ends
// the run at the next entry: the folder being written goes back to what it held, folders already
// done keep the new version, and the message says so.
std::expected<std::vector<std::string>, RunFailure> run_install(
    const Release& release, const std::vector<std::filesystem::path>& destinations,
    const std::vector<std::optional<std::string>>& previous_versions, const MsgSender& sender,
    const net::Endpoint& endpoint, const std::filesystem::path& temp_root,
    std::stop_token stop = {});

// The SketchUp versions found, after what an installation cut off in their Plugins folders left
// has been finished or undone, so that the versions read are what SketchUp will load.
std::vector<SketchUpInstall> detect_sketchup_recovered(const detect::Roots& roots);

// The two halves of run_install, for callers that install without the window (the command-line
// program) and need the per-folder outcomes.

// Downloads the release's package into the private working folder under `temp_root` and checks
// its size and digest; the package file, ready to install. What an earlier run left of the same
// release (same declared digest and size) is continued; other releases' leftovers are removed.
// A stop request ends the download within about a second with a message; the partial file is
// kept for the next run.
std::expected<std::filesystem::path, std::string> fetch_package(
    const Release& release, const MsgSender& sender, const net::Endpoint& endpoint,
    const std::filesystem::path& temp_root, std::stop_token stop = {});

enum class OnFailure : std::uint8_t { stop, go_on };

// One destination's result line, or the message of its failure.
using DestinationOutcome = std::expected<std::string, std::string>;

// Unpacks a checked package into each destination in turn, reporting the installing progress.
// One outcome per destination tried: with OnFailure::stop the first failure is the last outcome.
// Without a version (a local package) each line names the version found installed afterwards.
// A stop request ends it: the folder being written is rolled back and no further one is tried.
// The package to unpack: a file by name, opened by each folder's installation, or a file open
// already, which every one reads (what was checked through it is what is installed).
using PackageFile = std::variant<std::filesystem::path, int>;

std::vector<DestinationOutcome> install_package(
    const PackageFile& package, const std::optional<std::string>& version,
    const std::vector<std::filesystem::path>& destinations,
    const std::vector<std::optional<std::string>>& previous_versions, const MsgSender& sender,
    OnFailure on_failure, std::stop_token stop = {});

// How many folders of a stopped run have the new version.
std::size_t folders_done(const std::vector<DestinationOutcome>& outcomes);

// The progress records of an install run's steps.
namespace install_progress {

Progress start_download(const Release& release);
Progress downloading(const Release& release, std::uint64_t bytes_done);
Progress verifying();
Progress installing(const std::filesystem::path& plugins_dir, std::size_t index, std::size_t count);

}  // namespace install_progress

}  // namespace engine
