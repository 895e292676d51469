// The proxy for a request, from the proxy variables or, on macOS, the system's settings.
#include "net/internal/proxy.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "net/internal/curl_library.hpp"

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#include <SystemConfiguration/SystemConfiguration.h>
#endif

namespace net::proxy {
namespace {

// An unset variable and an empty one both give "", so callers need only the one test.
std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The first of the variables that is set and not empty.
std::string first_set(std::initializer_list<const char*> names) {
    // The order of the names is their precedence, and a variable set to the empty string does not
    // stop the search: the next name is tried.
    for (const char* name : names) {
        if (std::string value = variable(name); !value.empty()) {
            return value;
        }
    }
    return "";
}

std::string lower(std::string_view text) {
    std::string out(text);
    // The parameter is an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // Blank text gives an empty view, which bypassed() skips as an entry.
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// An address in network order (4 or 16 bytes), or nothing for a name.
std::optional<std::array<unsigned char, 16>> address(std::string_view text, int& bits) {
    // An IPv6 host taken from a URL stands in brackets, which inet_pton does not accept.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    // inet_pton needs a terminated string, and the view may be a piece from the middle of a longer
    // list.
    const std::string copy(text);
    std::array<unsigned char, 16> bytes{};
    if (inet_pton(AF_INET, copy.c_str(), bytes.data()) == 1) {
        bits = 32;
        return bytes;
    }
    if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) == 1) {
        bits = 128;
        return bytes;
    }
    return std::nullopt;
}

// Compares the leading `bits` bits, highest bit of each byte first. With 20 that is bytes 0 and 1
// whole and the upper four bits of byte 2; with 0 every pair matches. `bits` must not exceed 128,
// the width of the arrays.
bool same_prefix(const std::array<unsigned char, 16>& a, const std::array<unsigned char, 16>& b,
                 int bits) {
    for (int i = 0; i < bits; ++i) {
        const int byte = i / 8;
        const int mask = 0x80 >> (i % 8);
        if ((a[byte] & mask) != (b[byte] & mask)) {
            return false;
        }
    }
    return true;
}

// The host decides the kind of comparison: an address is compared only with addresses and ranges,
// a name only as text. Nothing is resolved, so a name never matches through the address it stands
// for.
bool entry_matches(std::string_view host, std::string_view entry) {
    int host_bits = 0;
    const auto host_address = address(host, host_bits);
    if (host_address) {
        std::string_view range = entry;
        std::string digits;
        if (const auto slash = entry.find('/'); slash != std::string_view::npos) {
            range = entry.substr(0, slash);
            digits = entry.substr(slash + 1);
        }
        int entry_bits = 0;
        const auto entry_address = address(range, entry_bits);
        // An IPv4 host never matches an IPv6 entry or the reverse: the bytes of the two kinds do
        // not line up.
        if (!entry_address || entry_bits != host_bits) {
            return false;
        }
        // Without digits after a slash the whole address has to match, 32 or 128 bits.
        int prefix = entry_bits;
        if (!digits.empty()) {
            char* end = nullptr;
            const long value = std::strtol(digits.c_str(), &end, 10);
            // Text after the number voids the entry, and so does a length beyond the address
            // width, such as /33 for IPv4. The upper bound also keeps same_prefix() inside its
            // arrays.
            if (*end != '\0' || value < 0 || value > entry_bits) {
                return false;
            }
            prefix = static_cast<int>(value);
        }
        return same_prefix(*host_address, *entry_address, prefix);
    }
    // Names: ".example.com" and "example.com" both cover example.com and every name below it.
    while (!entry.empty() && entry.front() == '.') {
        entry.remove_prefix(1);
    }
    // "example.com." is the fully qualified spelling of "example.com" and has to match the same
    // entries.
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    // An entry made of dots alone is empty by now, and would otherwise equal an empty host.
    if (entry.empty()) {
        return false;
    }
    const std::string h = lower(host);
    const std::string e = lower(entry);
    return h == e || (h.size() > e.size() && h.ends_with(e) && h[h.size() - e.size() - 1] == '.');
}

#ifdef __APPLE__
// The system's proxy settings (System Settings > Network > Proxies) for one scheme. A proxy
// auto-configuration file is not evaluated.
Choice system_choice(std::string_view scheme) {
    Choice choice;
    // The copied dictionary is ours to release, while the values looked up in it are only
    // borrowed; they are therefore turned into strings and numbers before CFRelease.
    CFDictionaryRef settings = SCDynamicStoreCopyProxies(nullptr);
    if (settings == nullptr) {
        return choice;
    }
    const bool https = scheme == "https";
    // A missing key, a value of another type, or text that does not fit the buffer gives "". The
    // type is checked before the cast because the cast itself checks nothing.
    const auto text = [](CFTypeRef value) {
        std::string out;
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()) {
            char buffer[1024];
            if (CFStringGetCString(static_cast<CFStringRef>(value), buffer, sizeof buffer,
                                   kCFStringEncodingUTF8)) {
                out = buffer;
            }
        }
        return out;
    };
    // A missing or non-numeric value counts as 0, which below means "not enabled" or "no port
    // given".
    const auto number = [](CFTypeRef value) {
        int out = 0;
        if (value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID()) {
            CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &out);
        }
        return out;
    };
    const bool enabled =
        number(CFDictionaryGetValue(
            settings, https ? kSCPropNetProxiesHTTPSEnable : kSCPropNetProxiesHTTPEnable)) != 0;
    const std::string host = text(CFDictionaryGetValue(
        settings, https ? kSCPropNetProxiesHTTPSProxy : kSCPropNetProxiesHTTPProxy));
    const int port = number(CFDictionaryGetValue(
        settings, https ? kSCPropNetProxiesHTTPSPort : kSCPropNetProxiesHTTPPort));
    if (enabled && !host.empty()) {
        // The scheme here says how the proxy itself is spoken to, not what is requested through
        // it, so it is http for https requests as well.
        choice.url = "http://" + host + (port > 0 ? ":" + std::to_string(port) : "");
        choice.from_system = true;
        const void* list = CFDictionaryGetValue(settings, kSCPropNetProxiesExceptionsList);
        if (list != nullptr && CFGetTypeID(list) == CFArrayGetTypeID()) {
            const auto exceptions = static_cast<CFArrayRef>(list);
            for (CFIndex i = 0; i < CFArrayGetCount(exceptions); ++i) {
                std::string entry = text(CFArrayGetValueAtIndex(exceptions, i));
                // "*.local" in the settings is ".local" in no_proxy's form.
                if (entry.starts_with("*.")) {
                    entry.erase(0, 1);
                }
                if (!entry.empty()) {
                    // Joined with commas, the form bypassed() splits again.
                    choice.no_proxy += (choice.no_proxy.empty() ? "" : ",") + entry;
                }
            }
        }
    }
    CFRelease(settings);
    return choice;
}
#endif

}  // namespace

Choice for_scheme(std::string_view scheme) {
    Choice choice;
    // libcurl reads only the lower-case http_proxy, since HTTP_PROXY can come from a request.
    choice.url =
        scheme == "https" ? first_set({"https_proxy", "HTTPS_PROXY"}) : first_set({"http_proxy"});
    if (choice.url.empty()) {
        choice.url = first_set({"all_proxy", "ALL_PROXY"});
    }
    choice.no_proxy = first_set({"no_proxy", "NO_PROXY"});
#ifdef __APPLE__
    // Variables for the other scheme count too: with only http_proxy set, an https request keeps
    // its empty url and does not turn to the system settings.
    const bool any_variable =
        !first_set({"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"}).empty();
    if (!any_variable) {
        return system_choice(scheme);
    }
#endif
    return choice;
}

// Takes the list one entry at a time and ends at the first match. Blank entries, as in "a,,b",
// match nothing.
bool bypassed(std::string_view host, std::string_view no_proxy) {
    while (!no_proxy.empty()) {
        const auto comma = no_proxy.find(',');
        // For the last entry `comma` is npos, and substr then takes all that is left.
        const std::string_view entry = trim(no_proxy.substr(0, comma));
        if (entry == "*" || (!entry.empty() && entry_matches(host, entry))) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        no_proxy.remove_prefix(comma + 1);
    }
    return false;
}

std::string display(std::string_view proxy_url) {
    std::string shown;
    const std::string url(proxy_url);
    if (const curl::Library* api = curl::library(); api != nullptr) {
        CURLU* parts = api->url();
        char* host = nullptr;
        char* port = nullptr;
        // The flags let a bare "host:3128" and schemes libcurl does not support be parsed as well.
        // Only host and port are read back, which leaves user name and password out.
        if (parts != nullptr &&
            api->url_set(parts, CURLUPART_URL, url.c_str(),
                         CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            api->url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            shown = host;
            // With no flags, libcurl reports an error when the URL names no port, and the host is
            // then shown alone.
            if (api->url_get(parts, CURLUPART_PORT, &port, 0) == CURLUE_OK) {
                shown += std::string(":") + port;
            }
        }
        // Both pointers start as null, and libcurl's free and cleanup functions accept null, so
        // this runs the same whichever step above failed.
        api->free(host);
        api->free(port);
        api->url_cleanup(parts);
    }
    // Also reached when the library could not be loaded. The last '@' is the one that counts,
    // since a password may contain one: "user:p@ss@host:1" becomes "host:1".
    if (shown.empty()) {
        // Not a URL libcurl reads: what follows any credentials.
        shown = url.substr(url.rfind('@') == std::string::npos ? 0 : url.rfind('@') + 1);
    }
    return shown;
}

}  // namespace net::proxy
