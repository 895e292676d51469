// The JSON object of an install or uninstall run.
#include "cli/results_json.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace cli {
namespace {

// Turns the outcomes of a run into one line of JSON. results_json makes one object per folder, in
// the order of the outcomes, then wraps that array with the run-wide fields of the summary. The
// enum helpers supply fixed words for scripts, and or_null keeps a key present when its value is
// absent. Nothing is shared between calls.
std::string action_name(engine::Action action) {
    switch (action) {
        case engine::Action::fresh:
            return "fresh";
        case engine::Action::upgrade:
            return "upgrade";
        case engine::Action::reinstall:
            return "reinstall";
        case engine::Action::downgrade:
            return "downgrade";
        case engine::Action::uninstall:
            return "uninstall";
        // Leaves the switch, so a value outside the enum also gets the final return.
        case engine::Action::none:
            break;
    }
    return "none";
}

template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    // Both branches are spelled as JSON values because the conditional operator needs one common
    // type.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// "sketchup_running" is not among these names: the command sets that kind itself.
std::string failure_kind_name(engine::FailureKind kind) {
    switch (kind) {
        case engine::FailureKind::release:
            return "release";
        case engine::FailureKind::network:
            return "network";
        case engine::FailureKind::package_check:
            return "package_check";
        case engine::FailureKind::other:
            break;
    }
    return "other";
}

std::string results_json(const std::vector<engine::FolderOutcome>& outcomes,
                         const std::vector<std::string>& lines, const RunSummary& summary) {
    // An explicit array, so a run without outcomes gives [] and not null.
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const engine::FolderOutcome& o = outcomes[i];
        // Every inner pair starts with a string, which makes the library build an object. With
        // three outcomes and two lines, the third object falls back to its own message.
        results.push_back({
            {"plugins_dir", text::display_path(o.destination.plugins_dir)},
            {"user", or_null(o.destination.user)},
            {"sketchup", or_null(o.destination.sketchup)},
            {"ok", o.ok},
            {"action", action_name(o.action)},
            {"from", or_null(o.from)},
            {"to", or_null(o.to)},
            {"files", o.files},
            {"message", i < lines.size() ? lines[i] : o.message},
        });
    }
    const nlohmann::ordered_json out = {
        {"results", results},
        {"error", or_null(summary.error)},
        {"error_kind", or_null(summary.error_kind)},
        {"cancelled", summary.cancelled},
        {"dry_run", summary.dry_run},
        {"missing_sketchup", summary.missing_sketchup},
    };
    // Invalid UTF-8 in a message (a path's bytes) is replaced rather than ending the program.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace cli
