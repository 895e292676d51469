// What `korva-install list` prints: the SketchUp versions found, their Plugins folders and the
// Korva version in each, as lines or as JSON.
#include "cli/listing.hpp"

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "words/cli_words.hpp"
#include "words/words.hpp"

namespace cli {

// Turns the detected SketchUp versions into the complete output of the list command, as lines for
// people or as JSON for scripts. Both functions walk the accounts in the order given and each
// account's found versions in theirs, so the two forms agree on order. They only build and return
// a string ending in a newline. An absent program path becomes a phrase in the text form and null
// in the JSON form, and the owner's name appears only when with_users is set.
std::string list_text(const std::vector<Searched>& accounts, bool with_users,
                      bool sketchup_running) {
    std::string out;
    bool any = false;
    for (const Searched& account : accounts) {
        for (const SketchUpInstall& s : account.found) {
            any = true;
            out += std::string(words::kSketchUpYear) + std::to_string(s.year) + "\n";
            if (with_users) {
                out += std::string(words::kListUser) + account.user.value_or("") + "\n";
            }
            out += std::string(words::kListStatus) + s.status_text() + "\n";
            out += std::string(words::kListPluginsDir) + text::display_path(s.plugins_dir) + "\n";
            out += std::string(words::kListProgram) +
                   (s.app_path ? text::display_path(*s.app_path)
                               : std::string(words::kListProgramMissing)) +
                   "\n";
        }
    }
    // Accounts whose found list is empty leave no trace above, so this holds for no accounts at
    // all as well as for several without SketchUp.
    if (!any) {
        out +=
            std::string(words::kNoSketchUp) + "\n" + std::string(words::kListNoSketchUpHint) + "\n";
    }
    out +=
        std::string(sketchup_running ? words::kRunningWarning : words::kSketchUpNotRunning) + "\n";
    return out;
}

std::string list_json(const std::vector<Searched>& accounts, bool with_users,
                      bool sketchup_running) {
    // The explicit array() makes an empty result print as [] and not null; ordered_json keeps the
    // keys in the order they are written.
    nlohmann::ordered_json targets = nlohmann::ordered_json::array();
    for (const Searched& account : accounts) {
        for (const SketchUpInstall& s : account.found) {
            // Display forms: JSON text must be UTF-8, and a path that is not stays readable.
            nlohmann::ordered_json target = {
                {"year", s.year},
                {"plugins_dir", text::display_path(s.plugins_dir)},
                {"app_path",
                 s.app_path ? nlohmann::ordered_json(text::display_path(*s.app_path)) : nullptr},
                {"installed_version",
                 s.installed_version ? nlohmann::ordered_json(*s.installed_version) : nullptr},
            };
            // Without accounts named the key is absent; with them, an account without a name gives
            // null.
            if (with_users) {
                target["user"] = account.user ? nlohmann::ordered_json(*account.user) : nullptr;
            }
            targets.push_back(std::move(target));
        }
    }
    const nlohmann::ordered_json out = {{"sketchup_running", sketchup_running},
                                        {"targets", targets}};
    return out.dump() + "\n";
}

}  // namespace cli
