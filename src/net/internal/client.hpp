// The HTTPS client shared by the release query and the package download: one place for the
// client settings, the trust anchors and the bookkeeping of which response head is the final one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "net/api.hpp"

namespace net::client {

// The largest piece of body handed over at once.
inline constexpr std::size_t kChunkBytes = 262'144;

// The final response head: its status and the headers that say which bytes of what the body is.
struct Head {
    std::uint16_t status = 0;
    std::string etag;           // "" when absent
    std::string last_modified;  // "" when absent
    std::string content_range;  // "" when absent
    // The value of each Korva-Signature header, in the order received.
    std::vector<std::string> signatures;
};

// Receives the final response of one exchange (not the heads of redirects or interim answers).
class ResponseSink {
  public:
    virtual ~ResponseSink() = default;
    // The final response head is complete. Returning false ends the exchange.
    virtual bool on_head(const Head& head) = 0;
    // The next piece of the body, at most kChunkBytes long. Returning false ends the exchange.
    virtual bool on_body(std::string_view chunk) = 0;
};

// How an exchange ended.
struct Outcome {
    bool ok = false;             // the whole response arrived
    bool head_received = false;  // the final response head arrived (the sink saw on_head)
    std::uint16_t status = 0;    // the final status, once the head arrived
    bool stalled = false;        // a streamed body brought too little for the stall limit
    bool stopped = false;        // ended because a stop was requested
    // The client's description of the failure when not ok: a Chinese sentence of our own for the
    // common failures (with the host, the proxy or the byte count where it helps), libcurl's text
    // otherwise.
    std::string error;
};

// How a streamed body (the package) is fetched, unlike the release document: without an overall
// time limit once the head is in, since a large package on a slow line may take any time, but
// ended when less than kStallBytes arrive in the stall limit; from a given byte on; and ended
// A streamed body that brings fewer bytes than this within the stall limit has stalled.
inline constexpr long kStallBytes = 1024;

struct Streaming {
    std::uint64_t resume_from = 0;  // when not 0, asks for the body from this byte on (Range)
    std::chrono::milliseconds stall_timeout{30'000};
};

// Which schemes a request and its redirects may use. The release document carries the package's
// digest, so it must come over https all the way; the package itself is checked against that
// digest and may come over http as well.
enum class Schemes { https_only, http_and_https };

// A failure of libcurl that has no sentence of its own in Chinese, from a table of the failures
// users meet, with libcurl's number after it.
std::string transport_text(int curl_code);

// The description of a response body over the release document's size cap.
std::string size_limit_text();

// Sends one GET to `url` on a fresh client with the program's settings: the User-Agent, the
// endpoint's time limits, redirects followed (at most 10, within `schemes`), every status
// returned, server certificates checked against the endpoint's roots alone, and the proxy that
// the environment (or on macOS the system settings) names. With `streaming`, the overall limit
// covers only the wait for the head. A stop request ends the exchange within about a second.
Outcome get(const std::string& url, const Endpoint& endpoint, ResponseSink& sink, Schemes schemes,
            const Streaming* streaming = nullptr, std::stop_token stop = {});

}  // namespace net::client
