// The local accounts an administrator's run works for: each has its own home and so its own
// SketchUp versions.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace engine {

struct Account {
    std::string name;
    uid_t uid = 0;
    std::filesystem::path home;
};

// The accounts of people on this machine, by name. macOS: uid 501 and above with a home under
// /Users (not Shared or Guest). Linux: uid 1000-60000 with a home that exists. Read from the
// password database.
std::vector<Account> local_accounts();

// The account of that name in the password database, whatever its uid.
std::optional<Account> account_named(const std::string& name);

// The account the program runs as (by its effective uid).
std::optional<Account> current_account();

// Whether the program runs with the rights to work in other accounts' folders (as root).
bool is_administrator();

}  // namespace engine
