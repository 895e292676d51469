// What a run did: one record per Plugins folder it worked on, and the report of the whole run.
// Both faces present these records; neither decides again what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/destination.hpp"

namespace engine {

enum class Action : std::uint8_t { fresh, upgrade, reinstall, downgrade, uninstall, none };

// What made a run fail as a whole, so that a script can tell a service or network it may retry
// from a package it must not trust.
enum class FailureKind : std::uint8_t {
    release,        // the release service's answer: refused, unsigned, older, unreadable
    network,        // the download did not arrive
    package_check,  // the package's size or digest is not the declared one, or it is no ZIP archive
    other,          // anything else: the working folder, a local package that cannot be read
};

// One folder's result.
struct FolderOutcome {
    Destination destination;
    bool ok = false;
    Action action = Action::none;
    std::optional<std::string> from;  // the Korva version there before
    std::optional<std::string> to;    // the version there afterwards (an installation)
    std::uint64_t files = 0;          // regular files written
    // The result line ("{folder}：由 3.1.0 升级到 3.2.0，写入 4 个文件"), or the failure's message.
    std::string message;
};

// How an installation of `to` over `from` is named (no `from`: a fresh installation).
Action install_action(const std::optional<std::string>& from, const std::string& to);

struct RunReport {
    std::vector<FolderOutcome> outcomes;  // one per folder tried, in the destinations' order
    // The folders the run did not come to, in order: after the folder it stopped at, after a
    // cancel (the folder being written went back to what it held, and is here), or every folder
    // when the run failed as a whole or SketchUp was running.
    std::vector<Destination> untried;
    // The run failed as a whole before any folder was written: the release query, the download,
    // the package's checks. The package is then kept for the next run.
    std::optional<std::string> failure;
    FailureKind failure_kind = FailureKind::other;  // when `failure` is set
    // Stopped on request: the folder being written went back to what it held; the folders done
    // before keep the new version and are in `outcomes`.
    bool cancelled = false;
    // The run's own running check found SketchUp: nothing was fetched or written.
    bool sketchup_running = false;

    std::size_t folders_done() const;
    // Of those, the folders the run changed (not one left holding a newer version).
    std::size_t folders_changed() const;
    // Nothing failed, nothing was cancelled, and every folder tried got its result.
    bool all_done() const;
    // The result lines of the folders done, in order.
    std::vector<std::string> done_lines() const;
    // The first failed folder, if any.
    const FolderOutcome* first_failed() const;
};

}  // namespace engine
