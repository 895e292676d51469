// Local accounts from the password database.
#include "engine/accounts.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace engine {
namespace {

Account from_entry(const passwd& entry) {
    return Account{entry.pw_name, entry.pw_uid, entry.pw_dir != nullptr ? entry.pw_dir : ""};
}

bool is_person(const passwd& entry) {
    if (entry.pw_dir == nullptr || entry.pw_name == nullptr) {
        return false;
    }
    const std::filesystem::path home = entry.pw_dir;
    std::error_code error;
#ifdef __APPLE__
    const std::string name = home.filename().string();
    return entry.pw_uid >= 501 && home.parent_path() == "/Users" && name != "Shared" &&
           name != "Guest" && std::filesystem::is_directory(home, error);
#else
    return entry.pw_uid >= 1000 && entry.pw_uid <= 60000 &&
           std::filesystem::is_directory(home, error);
#endif
}

// One entry by name or uid, through the reentrant calls; a buffer that is too small is grown.
template <typename Key, typename Lookup>
std::optional<Account> look_up(Key key, Lookup lookup) {
    std::vector<char> buffer(4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = lookup(key, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return from_entry(entry);
    }
}

}  // namespace

std::vector<Account> local_accounts() {
    // getpwent keeps its place in the database process-wide: the command line reads it once, on
    // its main thread, before any worker starts.
    std::vector<Account> accounts;
    ::setpwent();
    while (const passwd* entry = ::getpwent()) {
        if (is_person(*entry) && std::ranges::none_of(accounts, [&](const Account& a) {
                return a.name == entry->pw_name;
            })) {
            accounts.push_back(from_entry(*entry));
        }
    }
    ::endpwent();
    std::ranges::sort(accounts, {}, &Account::name);
    return accounts;
}

std::optional<Account> account_named(const std::string& name) {
    return look_up(name.c_str(), ::getpwnam_r);
}

std::optional<Account> current_account() {
    return look_up(::geteuid(), ::getpwuid_r);
}

bool is_administrator() {
    return ::geteuid() == 0;
}

}  // namespace engine
