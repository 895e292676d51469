// How an installation is named from the versions before and after, and the questions both faces
// ask of a run's report.
#include "engine/outcome.hpp"

#include <algorithm>

#include "words/words.hpp"

namespace engine {

Action install_action(const std::optional<std::string>& from, const std::string& to) {
    if (!from) {
        return Action::fresh;
    }
    // The sign follows the argument order, old version first: a positive result means `from` is
    // the newer one, so going from 3.2.0 to 3.1.0 is a downgrade.
    const int order = words::compare_versions(*from, to);
    return order == 0 ? Action::reinstall : order > 0 ? Action::downgrade : Action::upgrade;
}

std::size_t RunReport::folders_done() const {
    return static_cast<std::size_t>(
        std::ranges::count_if(outcomes, [](const FolderOutcome& o) { return o.ok; }));
}

std::size_t RunReport::folders_changed() const {
    // A folder can be `ok` with `Action::none`; it counts in folders_done() but not here.
    return static_cast<std::size_t>(std::ranges::count_if(
        outcomes, [](const FolderOutcome& o) { return o.ok && o.action != Action::none; }));
}

bool RunReport::all_done() const {
    // `all_of` is true for an empty list, so for a run that tried no folder these three flags
    // alone decide the answer.
    return !failure && !cancelled && !sketchup_running &&
           std::ranges::all_of(outcomes, [](const FolderOutcome& o) { return o.ok; });
}

std::vector<std::string> RunReport::done_lines() const {
    std::vector<std::string> lines;
    for (const auto& outcome : outcomes) {
        // A failed folder's `message` holds its error text, so it is skipped here.
        if (outcome.ok) {
            lines.push_back(outcome.message);
        }
    }
    return lines;
}

const FolderOutcome* RunReport::first_failed() const {
    const auto it = std::ranges::find_if(outcomes, [](const FolderOutcome& o) { return !o.ok; });
    // Points into `outcomes`, so it is valid only while the report lives and that vector is not
    // changed.
    return it == outcomes.end() ? nullptr : &*it;
}

}  // namespace engine
