// Build-time configuration. Compiled twice: into the shipped program with the production values,
// and into the development program, which also trusts the throwaway development CA, pins the
// development release key and may take the local release service's address from
// KORVA_RELEASE_BASE_URL so tests can use a free port.
#include "config.hpp"

#include <cstddef>
#include <cstdlib>

#include "engine/environment.hpp"
#include "platform/platform.hpp"

namespace config {

extern const unsigned char trusted_roots[];
extern const std::size_t trusted_roots_size;

namespace {

constexpr const char* kStateFileName = "release-state";

// An absolute folder from the environment, or nothing.
std::filesystem::path absolute_variable(const char* name) {
    const char* dir = std::getenv(name);
    return dir != nullptr && *dir == '/' ? std::filesystem::path(dir) : std::filesystem::path();
}

}  // namespace

net::Endpoint release_endpoint() {
    net::Endpoint endpoint;
    endpoint.base_url = KORVA_RELEASE_BASE_URL;
#ifdef KORVA_DEVELOPMENT_BUILD
    if (const char* url = std::getenv("KORVA_RELEASE_BASE_URL"); url != nullptr && *url != '\0') {
        endpoint.base_url = url;
    }
#endif
    endpoint.trusted_roots = net::TrustedRoots::lent(
        std::string_view(reinterpret_cast<const char*>(trusted_roots), trusted_roots_size));
    endpoint.release_trust.keys = net::release_keys(KORVA_RELEASE_KEYS);
    endpoint.release_trust.state_file = release_state_file();
    return endpoint;
}

std::filesystem::path release_state_file(bool for_machine) {
#ifdef __APPLE__
    const std::filesystem::path in_library = "Library/Application Support/Korva Installer";
    if (for_machine) {
        return "/" / in_library / kStateFileName;
    }
    const std::filesystem::path home = absolute_variable("HOME");
    return home.empty() ? home : home / in_library / kStateFileName;
#else
    if (for_machine) {
        return std::filesystem::path("/var/lib/korva-installer") / kStateFileName;
    }
    std::filesystem::path state = absolute_variable("XDG_STATE_HOME");
    if (state.empty()) {
        const std::filesystem::path home = absolute_variable("HOME");
        if (home.empty()) {
            return home;
        }
        state = home / ".local/state";
    }
    return state / "korva-installer" / kStateFileName;
#endif
}

std::string help_url() {
    return KORVA_HELP_URL;
}

}  // namespace config

engine::Environment engine::Environment::real() {
    engine::Environment env;
    env.endpoint = config::release_endpoint();
    env.roots = detect::Roots::system();
    env.temp_root = platform::temp_dir();
    env.open = platform::open_detached;
    env.help_url = config::help_url();
    return env;
}
