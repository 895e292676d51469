#include "net/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace api::client {
namespace {

constexpr long kMaxRedirects = 10;

// Per-exchange state seen by the callbacks.
struct Exchange {
    CURL* handle = nullptr;
    ResponseSink* sink = nullptr;
    bool location_in_head = false;  // the head being read names a Location
    bool final_head = false;        // the final head is complete; what follows is its body
    std::uint16_t status = 0;
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// True when a header line "Location: value" carries a value.
bool has_location(std::string_view line) {
    constexpr std::string_view name = "location:";
    if (!starts_with_ignoring_case(line, name)) {
        return false;
    }
    line.remove_prefix(name.size());
    return line.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// Called once per header line, including each status line and the blank line that ends a head.
// A head is final unless it is interim (1xx) or a redirect that will be followed (3xx with a
// Location); only the final head and its body reach the sink.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (exchange.final_head) {
        return length;  // trailers after the final body
    }
    if (starts_with_ignoring_case(line, "HTTP/")) {
        exchange.location_in_head = false;
    } else if (has_location(line)) {
        exchange.location_in_head = true;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &code);
        const bool interim = code >= 100 && code < 200;
        const bool redirect = code >= 300 && code < 400 && exchange.location_in_head;
        if (!interim && !redirect) {
            exchange.final_head = true;
            exchange.status = static_cast<std::uint16_t>(code);
            // Nothing may unwind through libcurl's C frames.
            try {
                if (!exchange.sink->on_head(exchange.status)) {
                    return 0;
                }
            } catch (...) {
                return 0;
            }
        }
    }
    return length;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    if (!exchange.final_head) {
        return length;  // the body of a redirect
    }
    try {
        return exchange.sink->on_body(std::string_view(data, length)) ? length
                                                                      : CURL_WRITEFUNC_ERROR;
    } catch (...) {
        return CURL_WRITEFUNC_ERROR;
    }
}

// Applies one option, keeping the first failure.
template <class Value>
void set(CURL* handle, CURLoption option, Value value, CURLcode& first_error) {
    const CURLcode code = curl_easy_setopt(handle, option, value);
    if (code != CURLE_OK && first_error == CURLE_OK) {
        first_error = code;
    }
}

}  // namespace

Outcome get(const std::string& url, const Endpoint& endpoint, ResponseSink& sink, Schemes schemes) {
    const char* protocols = schemes == Schemes::https_only ? "https" : "http,https";
    static std::once_flag global_init;
    std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Outcome outcome;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                     curl_easy_cleanup);
    if (!handle) {
        outcome.error = curl_easy_strerror(CURLE_FAILED_INIT);
        return outcome;
    }
    CURL* h = handle.get();
    Exchange exchange{.handle = h, .sink = &sink};
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string user_agent(kUserAgent);
    curl_blob roots{.data = const_cast<char*>(endpoint.trusted_roots.data()),
                    .len = endpoint.trusted_roots.size(),
                    .flags = CURL_BLOB_COPY};

    CURLcode code = CURLE_OK;
    set(h, CURLOPT_ERRORBUFFER, error_buffer, code);
    set(h, CURLOPT_URL, url.c_str(), code);
    set(h, CURLOPT_HTTPGET, 1L, code);
    set(h, CURLOPT_USERAGENT, user_agent.c_str(), code);
    set(h, CURLOPT_TIMEOUT_MS, static_cast<long>(endpoint.overall_timeout.count()), code);
    set(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(endpoint.connect_timeout.count()), code);
    set(h, CURLOPT_NOSIGNAL, 1L, code);
    set(h, CURLOPT_FOLLOWLOCATION, 1L, code);
    set(h, CURLOPT_MAXREDIRS, kMaxRedirects, code);
    set(h, CURLOPT_PROTOCOLS_STR, protocols, code);
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols, code);
    // The built-in roots are the only trust anchors: no CA file or folder compiled into libcurl.
    set(h, CURLOPT_CAINFO_BLOB, &roots, code);
    set(h, CURLOPT_CAINFO, static_cast<const char*>(nullptr), code);
    set(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr), code);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L, code);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L, code);
    set(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, code);
    set(h, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes), code);
    set(h, CURLOPT_HEADERFUNCTION, on_header, code);
    set(h, CURLOPT_HEADERDATA, &exchange, code);
    set(h, CURLOPT_WRITEFUNCTION, on_write, code);
    set(h, CURLOPT_WRITEDATA, &exchange, code);
    if (code == CURLE_OK) {
        code = curl_easy_perform(h);
    }

    outcome.ok = code == CURLE_OK;
    outcome.head_received = exchange.final_head;
    outcome.status = exchange.status;
    if (outcome.ok && !exchange.final_head) {
        // A finished exchange whose last head looked like a redirect that was not followed.
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        outcome.status = static_cast<std::uint16_t>(status);
    }
    if (!outcome.ok) {
        outcome.error = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    }
    return outcome;
}

}  // namespace api::client
