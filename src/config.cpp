// Build-time configuration. Compiled twice: into the shipped program with the production values,
// and into the development program, which also trusts the throwaway development CA and may take
// the local release service's address from KORVA_RELEASE_BASE_URL so tests can use a free port.
#include "config.hpp"

#include <cstddef>
#include <cstdlib>

#include "engine/environment.hpp"
#include "platform/platform.hpp"

namespace config {

extern const unsigned char trusted_roots[];
extern const std::size_t trusted_roots_size;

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
    return endpoint;
}

std::string help_url() {
    return KORVA_HELP_URL;
}

}  // namespace config

engine::Environment engine::Environment::real() {
    engine::Environment env;
    env.endpoint = config::release_endpoint();
    env.roots = detect::Roots::system();
    env.pgrep = detect::kPgrep;
    env.temp_root = platform::temp_dir();
    env.open = platform::open_detached;
    env.help_url = config::help_url();
    return env;
}
