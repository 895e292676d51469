// The accounts a command line names, and the SketchUp versions in each one's home.
#include "cli/accounts.hpp"

#include <algorithm>

#include "engine/accounts.hpp"
#include "engine/run.hpp"
#include "words/cli_words.hpp"

namespace cli {
namespace {

// The recovering variant may change folders on disk, so `change` passes false here for a dry run,
// while `list` passes true.
std::vector<SketchUpInstall> found_in(const engine::Environment& env, bool recover) {
    return recover ? engine::detect_sketchup_recovered(env) : engine::detect_sketchup(env);
}

}  // namespace

std::expected<std::vector<Searched>, std::string> search_accounts(const Options& options,
                                                                  const engine::Environment& env,
                                                                  bool recover) {
    if (options.command != Command::list && !options.all && options.years.empty() &&
        !options.all_users && options.users.empty()) {
        return std::vector<Searched>{};  // folders given by hand only: nothing to look for
    }
    // Empty when the running account can't be determined: its versions are then listed without a
    // name, and without root every --user name counts as someone else's.
    const auto me = engine::current_account();
    if (!options.all_users && options.users.empty()) {
        return std::vector<Searched>{
            {me ? std::optional(me->name) : std::nullopt, found_in(env, recover)}};
    }
    // Checked before any name is looked up, so without root an unknown name gets the administrator
    // message, not the unknown-user one.
    if (!engine::is_administrator()) {
        const bool others = options.all_users || std::ranges::any_of(options.users, [&](auto& n) {
                                return !me || n != me->name;
                            });
        if (others) {
            return std::unexpected(std::string(words::kNeedsAdministrator));
        }
    }
    std::vector<engine::Account> accounts;
    if (options.all_users) {
        accounts = engine::local_accounts();
    }
    // Every name is resolved before the first home is searched, so one unknown name fails the call
    // with no recovery begun.
    for (const auto& name : options.users) {
        auto account = engine::account_named(name);
        if (!account) {
            return std::unexpected(words::unknown_user(name));
        }
        // Keeps an account once: --user ann --user ann, or --all-users with --user ann, searches
        // her home a single time.
        if (std::ranges::none_of(accounts, [&](const auto& a) { return a.name == name; })) {
            accounts.push_back(std::move(*account));
        }
    }
    std::vector<Searched> searched;
    for (const auto& account : accounts) {
        // A fresh copy per account: only the home differs, the other roots stay the caller's.
        engine::Environment theirs = env;
        theirs.roots.home = account.home;
        searched.push_back({account.name, found_in(theirs, recover)});
    }
    return searched;
}

}  // namespace cli
