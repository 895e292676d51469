// --json for install and uninstall: the run's outcome as one JSON object for scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/outcome.hpp"

namespace cli {

// What the object says besides the folders.
struct RunSummary {
    // The whole run's failure as printed on standard error, and its kind ("release", "network",
    // "package_check", "sketchup_running", "other"); none when there was none.
    std::optional<std::string> error;
    std::optional<std::string> error_kind;
    bool cancelled = false;
    bool dry_run = false;
    std::vector<std::uint32_t> missing_sketchup;  // --sketchup years not detected
};

// One object on one line:
// {"results": [{"plugins_dir", "user", "sketchup", "ok", "action", "from", "to", "files",
// "message"}…], "error", "error_kind", "cancelled", "dry_run", "missing_sketchup"}. `lines` are
// the messages as printed, one per outcome.
std::string results_json(const std::vector<engine::FolderOutcome>& outcomes,
                         const std::vector<std::string>& lines, const RunSummary& summary);

// The name of a failure kind in the object.
std::string failure_kind_name(engine::FailureKind kind);

}  // namespace cli
