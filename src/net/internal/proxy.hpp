// Which proxy a request goes through. libcurl reads the proxy variables itself; this reads them
// the same way so that a failure can name the proxy, and on macOS, where programs started from
// the Finder have no such variables, supplies the system's proxy settings instead.
#pragma once

#include <string>
#include <string_view>

namespace net::proxy {

struct Choice {
    std::string url;           // the proxy as configured, "" for none
    std::string no_proxy;      // hosts reached directly, in no_proxy's comma-separated form
    bool from_system = false;  // from the system settings: libcurl must be told
};

// The proxy for a request with this scheme ("https" or "http"): https_proxy / HTTPS_PROXY
// (http_proxy for http), then all_proxy / ALL_PROXY, with no_proxy / NO_PROXY; the system settings
// on macOS when none of the variables is set.
Choice for_scheme(std::string_view scheme);

// True when `host` (a name or an address, IPv6 with or without brackets) is in the no_proxy list:
// "*" is every host, a name matches itself and the names below it, an address matches itself or
// lies in an address range written as address/bits.
bool bypassed(std::string_view host, std::string_view no_proxy);

// The proxy as shown in messages: host and port, never the credentials.
std::string display(std::string_view proxy_url);

}  // namespace net::proxy
