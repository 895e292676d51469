// HTTPS exchanges over libcurl: one set of client settings and trust anchors for the release
// query and the download.
#include "net/internal/client.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "net/internal/curl_library.hpp"
#include "net/internal/proxy.hpp"
#include "words/words.hpp"

namespace net::client {
namespace {

constexpr long kMaxRedirects = 10;

using Clock = std::chrono::steady_clock;

// Per-exchange state seen by the callbacks.
struct Exchange {
    const curl::Library* api = nullptr;
    CURL* handle = nullptr;
    ResponseSink* sink = nullptr;
    const Streaming* streaming = nullptr;
    std::stop_token stop;
    std::chrono::milliseconds overall_timeout{0};
    bool location_in_head = false;  // the head being read names a Location
    bool final_head = false;        // the final head is complete; what follows is its body
    std::uint16_t status = 0;
    Head head;  // the headers of the head being read
    Clock::time_point started = Clock::now();
    Clock::time_point window_start = started;  // of the stall window (the head opens the first)
    curl_off_t window_bytes = 0;               // body bytes when the window began
    bool head_timed_out = false;
    bool stalled = false;
    bool stopped = false;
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

// The value of a header line "Name: value" when its name is `name` (lower case, with the colon).
std::optional<std::string_view> header_value(std::string_view line, std::string_view name) {
    if (!starts_with_ignoring_case(line, name)) {
        return std::nullopt;
    }
    line.remove_prefix(name.size());
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return std::string_view();
    }
    const auto last = line.find_last_not_of(" \t\r\n");
    return line.substr(first, last - first + 1);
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
        exchange.head = {};
    } else if (has_location(line)) {
        exchange.location_in_head = true;
    } else if (auto etag = header_value(line, "etag:")) {
        exchange.head.etag = *etag;
    } else if (auto modified = header_value(line, "last-modified:")) {
        exchange.head.last_modified = *modified;
    } else if (auto range = header_value(line, "content-range:")) {
        exchange.head.content_range = *range;
    } else if (auto signature = header_value(line, "korva-signature:")) {
        exchange.head.signatures.emplace_back(*signature);
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        exchange.api->easy_getinfo(exchange.handle, CURLINFO_RESPONSE_CODE, &code);
        const bool interim = code >= 100 && code < 200;
        const bool redirect = code >= 300 && code < 400 && exchange.location_in_head;
        if (!interim && !redirect) {
            exchange.final_head = true;
            exchange.status = static_cast<std::uint16_t>(code);
            exchange.head.status = exchange.status;
            exchange.window_start = Clock::now();
            // Nothing may unwind through libcurl's C frames.
            try {
                if (!exchange.sink->on_head(exchange.head)) {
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

// Called about once a second, and after each piece of data, while an exchange runs: ends it when
// a stop was requested and, for a streamed exchange, when no head came within the overall limit,
// or when the body has grown by less than kStallBytes in the stall limit (a server that trickles a
// byte now and then is as stuck as a silent one).
int on_transfer(void* user, curl_off_t, curl_off_t body_now, curl_off_t, curl_off_t) {
    auto& exchange = *static_cast<Exchange*>(user);
    if (exchange.stop.stop_requested()) {
        exchange.stopped = true;
        return 1;
    }
    if (exchange.streaming == nullptr) {
        return 0;
    }
    const Streaming& streaming = *exchange.streaming;
    const auto now = Clock::now();
    if (!exchange.final_head) {
        if (now - exchange.started >= exchange.overall_timeout) {
            exchange.head_timed_out = true;
            return 1;
        }
        return 0;
    }
    if (now - exchange.window_start >= streaming.stall_timeout) {
        if (body_now - exchange.window_bytes < kStallBytes) {
            exchange.stalled = true;
            return 1;
        }
        exchange.window_start = now;
        exchange.window_bytes = body_now;
    }
    return 0;
}

// Applies one option, keeping the first failure.
template <class Value>
void set(const curl::Library& api, CURL* handle, CURLoption option, Value value,
         CURLcode& first_error) {
    const CURLcode code = api.easy_setopt(handle, option, value);
    if (code != CURLE_OK && first_error == CURLE_OK) {
        first_error = code;
    }
}

std::string seconds_text(std::chrono::milliseconds span) {
    char out[32];
    if (span.count() % 1000 == 0) {
        std::snprintf(out, sizeof out, "%lld", static_cast<long long>(span.count() / 1000));
    } else {
        std::snprintf(out, sizeof out, "%.1f", static_cast<double>(span.count()) / 1000.0);
    }
    return out;
}

// One part of a URL, "" when it has none or does not parse.
std::string url_part(const curl::Library& api, const char* url, CURLUPart part) {
    std::string out;
    CURLU* parts = api.url();
    char* found = nullptr;
    if (parts != nullptr && url != nullptr &&
        api.url_set(parts, CURLUPART_URL, url, 0) == CURLUE_OK &&
        api.url_get(parts, part, &found, 0) == CURLUE_OK) {
        out = found;
        api.free(found);
    }
    api.url_cleanup(parts);
    return out;
}

// A part of the URL the exchange last tried (after redirects), for the messages.
std::string effective_part(const Exchange& exchange, CURLUPart part) {
    char* url = nullptr;
    exchange.api->easy_getinfo(exchange.handle, CURLINFO_EFFECTIVE_URL, &url);
    return url_part(*exchange.api, url, part);
}

std::string host_of(const Exchange& exchange) {
    return effective_part(exchange, CURLUPART_HOST);
}

// The proxy the last connection went through, shown without credentials; "" when none.
std::string proxy_in_use(const Exchange& exchange) {
    const proxy::Choice choice = proxy::for_scheme(effective_part(exchange, CURLUPART_SCHEME));
    if (choice.url.empty() || proxy::bypassed(host_of(exchange), choice.no_proxy)) {
        return "";
    }
    return proxy::display(choice.url);
}

// The description of a failure on the way to the proxy or of its refusal to pass the request on;
// nothing when the failure lies elsewhere.
std::optional<std::string> describe_proxy_failure(CURLcode code, const Exchange& exchange,
                                                  const Endpoint& endpoint, long os_error) {
    const std::string proxy = proxy_in_use(exchange);
    if (proxy.empty()) {
        return std::nullopt;
    }
    long tunnel_status = 0;
    exchange.api->easy_getinfo(exchange.handle, CURLINFO_HTTP_CONNECTCODE, &tunnel_status);
    if (tunnel_status >= 300) {
        return words::proxy_tunnel_refused(proxy, tunnel_status);
    }
    curl_off_t connected = 0;
    exchange.api->easy_getinfo(exchange.handle, CURLINFO_CONNECT_TIME_T, &connected);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_PROXY:
            return words::proxy_not_resolved(proxy);
        case CURLE_COULDNT_CONNECT:
            return os_error == ECONNREFUSED ? words::proxy_refused(proxy)
                                            : words::proxy_unreachable(proxy);
        case CURLE_OPERATION_TIMEDOUT:
            if (connected == 0) {
                return words::proxy_timed_out(proxy, seconds_text(endpoint.connect_timeout));
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// The description of a failed exchange: our own Chinese sentence for the failures a user meets,
// libcurl's text for anything else.
std::string describe(CURLcode code, const Endpoint& endpoint, const Exchange& exchange,
                     const char* library_text) {
    const curl::Library& api = *exchange.api;
    CURL* handle = exchange.handle;
    const bool head_received = exchange.final_head;
    if (exchange.stopped) {
        return std::string(words::kDownloadCancelled);
    }
    if (exchange.stalled) {
        return words::transfer_stalled(seconds_text(exchange.streaming->stall_timeout));
    }
    if (exchange.head_timed_out) {
        return words::response_timed_out(seconds_text(endpoint.overall_timeout));
    }
    long os_error = 0;
    api.easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_error);
    if (!head_received) {
        if (auto proxy_failure = describe_proxy_failure(code, exchange, endpoint, os_error)) {
            return *proxy_failure;
        }
    }
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return words::host_not_resolved(host_of(exchange));
        case CURLE_COULDNT_CONNECT:
            return os_error == ECONNREFUSED ? words::connection_refused(host_of(exchange))
                                            : words::connect_failed_to(host_of(exchange));
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
            if (os_error == ECONNRESET) {
                return words::connection_reset(host_of(exchange));
            }
            break;
        case CURLE_OPERATION_TIMEDOUT: {
            // Before the secure connection stood, the connection limit ended it.
            curl_off_t connected = 0;
            api.easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &connected);
            if (connected == 0 && !head_received) {
                return words::connect_timed_out(host_of(exchange),
                                                seconds_text(endpoint.connect_timeout));
            }
            return words::response_timed_out(seconds_text(endpoint.overall_timeout));
        }
        case CURLE_SSL_CONNECT_ERROR:
            return os_error == ECONNRESET ? words::connection_reset(host_of(exchange))
                                          : words::secure_connection_failed(host_of(exchange));
        case CURLE_PEER_FAILED_VERIFICATION:
            return words::certificate_rejected(host_of(exchange));
        case CURLE_PARTIAL_FILE: {
            curl_off_t expected = -1;
            curl_off_t received = 0;
            api.easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
            api.easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &received);
            if (expected > received) {
                return words::transfer_cut_off(static_cast<std::uint64_t>(expected - received));
            }
            return std::string(words::kTransferCutOff);
        }
        case CURLE_FILESIZE_EXCEEDED:
            return words::size_limit_exceeded(kMaxResponseBytes);
        case CURLE_TOO_MANY_REDIRECTS:
            return words::too_many_redirects(kMaxRedirects);
        default:
            break;
    }
    (void)library_text;  // English, and not what a user can act on
    return transport_text(code);
}

struct Wording {
    CURLcode code;
    std::string_view text;
};

// The failures a user meets that have no sentence of their own above.
constexpr Wording kWordings[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "下载地址使用了不支持的协议"},
    {CURLE_URL_MALFORMAT, "下载地址格式不正确"},
    {CURLE_COULDNT_RESOLVE_PROXY, "无法解析代理服务器的地址"},
    {CURLE_COULDNT_RESOLVE_HOST, "无法解析服务器的地址"},
    {CURLE_COULDNT_CONNECT, "无法连接到服务器"},
    {CURLE_WEIRD_SERVER_REPLY, "服务器的回应无法识别"},
    {CURLE_HTTP2, "HTTP/2 传输出错"},
    {CURLE_HTTP2_STREAM, "HTTP/2 传输出错"},
    {CURLE_PARTIAL_FILE, "传输中断，数据不完整"},
    {CURLE_HTTP_RETURNED_ERROR, "服务器返回了错误"},
    {CURLE_WRITE_ERROR, "无法保存收到的数据"},
    {CURLE_READ_ERROR, "无法读取要发送的数据"},
    {CURLE_OUT_OF_MEMORY, "内存不足"},
    {CURLE_OPERATION_TIMEDOUT, "网络操作超时"},
    {CURLE_RANGE_ERROR, "服务器不支持断点续传"},
    {CURLE_SSL_CONNECT_ERROR, "安全连接失败"},
    {CURLE_ABORTED_BY_CALLBACK, "传输被中止"},
    {CURLE_TOO_MANY_REDIRECTS, "重定向次数过多"},
    {CURLE_GOT_NOTHING, "服务器没有返回任何数据"},
    {CURLE_SEND_ERROR, "发送网络数据失败"},
    {CURLE_RECV_ERROR, "接收网络数据失败"},
    {CURLE_SSL_CERTPROBLEM, "客户端证书有问题"},
    {CURLE_SSL_CIPHER, "无法与服务器协商加密方式"},
    {CURLE_PEER_FAILED_VERIFICATION, "服务器证书未通过验证"},
    {CURLE_BAD_CONTENT_ENCODING, "服务器发来的数据编码无法识别"},
    {CURLE_SSL_CACERT_BADFILE, "无法读取受信任的根证书"},
    {CURLE_SSL_SHUTDOWN_FAILED, "安全连接未能正常关闭"},
    {CURLE_AGAIN, "网络暂时不可用"},
    {CURLE_SSL_CRL_BADFILE, "无法读取证书吊销列表"},
    {CURLE_SSL_ISSUER_ERROR, "服务器证书的签发者不对"},
    {CURLE_SSL_PINNEDPUBKEYNOTMATCH, "服务器的公钥与预期不符"},
    {CURLE_SSL_INVALIDCERTSTATUS, "服务器证书的状态无效"},
    {CURLE_PROXY, "代理服务器出错"},
    {CURLE_SSL_CLIENTCERT, "服务器要求客户端证书"},
    {CURLE_UNRECOVERABLE_POLL, "等待网络时出错"},
};

}  // namespace

std::string transport_text(int curl_code) {
    for (const Wording& w : kWordings) {
        if (w.code == curl_code) {
            return words::transport_failed(w.text, curl_code);
        }
    }
    return words::transport_failed(words::kTransportUnknown, curl_code);
}

std::string size_limit_text() {
    return words::size_limit_exceeded(kMaxResponseBytes);
}

Outcome get(const std::string& url, const Endpoint& endpoint, ResponseSink& sink, Schemes schemes,
            const Streaming* streaming, std::stop_token stop) {
    const char* protocols = schemes == Schemes::https_only ? "https" : "http,https";
    Outcome outcome;
    // A library that cannot be loaded fails like one that cannot make a handle.
    const curl::Library* const library = curl::library();
    if (library == nullptr) {
        outcome.error = transport_text(CURLE_FAILED_INIT);
        return outcome;
    }
    const curl::Library& api = *library;
    const std::unique_ptr<CURL, decltype(api.easy_cleanup)> handle(api.easy_init(),
                                                                   api.easy_cleanup);
    if (!handle) {
        outcome.error = transport_text(CURLE_FAILED_INIT);
        return outcome;
    }
    CURL* h = handle.get();
    Exchange exchange;
    exchange.api = &api;
    exchange.handle = h;
    exchange.sink = &sink;
    exchange.streaming = streaming;
    exchange.stop = stop;
    exchange.overall_timeout = endpoint.overall_timeout;
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string user_agent(kUserAgent);
    // The bundle outlives the handle: curl need not copy it.
    const std::string_view pem = endpoint.trusted_roots.pem();
    curl_blob roots{
        .data = const_cast<char*>(pem.data()), .len = pem.size(), .flags = CURL_BLOB_NOCOPY};

    CURLcode code = CURLE_OK;
    set(api, h, CURLOPT_ERRORBUFFER, error_buffer, code);
    set(api, h, CURLOPT_URL, url.c_str(), code);
    set(api, h, CURLOPT_HTTPGET, 1L, code);
    set(api, h, CURLOPT_USERAGENT, user_agent.c_str(), code);
    // A streamed body has no overall limit: the progress callback enforces the limit until the
    // head and the stall limit after it.
    const long overall_ms =
        streaming != nullptr ? 0L : static_cast<long>(endpoint.overall_timeout.count());
    set(api, h, CURLOPT_TIMEOUT_MS, overall_ms, code);
    set(api, h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(endpoint.connect_timeout.count()),
        code);
    set(api, h, CURLOPT_NOSIGNAL, 1L, code);
    set(api, h, CURLOPT_FOLLOWLOCATION, 1L, code);
    set(api, h, CURLOPT_MAXREDIRS, kMaxRedirects, code);
    set(api, h, CURLOPT_PROTOCOLS_STR, protocols, code);
    set(api, h, CURLOPT_REDIR_PROTOCOLS_STR, protocols, code);
    // The built-in roots are the only trust anchors: no CA file or folder compiled into libcurl.
    set(api, h, CURLOPT_CAINFO_BLOB, &roots, code);
    set(api, h, CURLOPT_CAINFO, static_cast<const char*>(nullptr), code);
    set(api, h, CURLOPT_CAPATH, static_cast<const char*>(nullptr), code);
    set(api, h, CURLOPT_SSL_VERIFYPEER, 1L, code);
    set(api, h, CURLOPT_SSL_VERIFYHOST, 2L, code);
    set(api, h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L, code);
    set(api, h, CURLOPT_BUFFERSIZE, static_cast<long>(kChunkBytes), code);
    set(api, h, CURLOPT_HEADERFUNCTION, on_header, code);
    set(api, h, CURLOPT_HEADERDATA, &exchange, code);
    set(api, h, CURLOPT_WRITEFUNCTION, on_write, code);
    set(api, h, CURLOPT_WRITEDATA, &exchange, code);
    std::string range;
    if (streaming != nullptr || stop.stop_possible()) {
        set(api, h, CURLOPT_NOPROGRESS, 0L, code);
        set(api, h, CURLOPT_XFERINFOFUNCTION, on_transfer, code);
        set(api, h, CURLOPT_XFERINFODATA, &exchange, code);
    }
    if (streaming != nullptr) {
        if (streaming->resume_from != 0) {
            range = std::to_string(streaming->resume_from) + "-";
            set(api, h, CURLOPT_RANGE, range.c_str(), code);
        }
    }
    // libcurl reads the proxy variables itself; the system's settings it must be given.
    const proxy::Choice proxy_choice =
        proxy::for_scheme(url_part(api, url.c_str(), CURLUPART_SCHEME));
    if (proxy_choice.from_system) {
        set(api, h, CURLOPT_PROXY, proxy_choice.url.c_str(), code);
        set(api, h, CURLOPT_NOPROXY, proxy_choice.no_proxy.c_str(), code);
    }
    if (code == CURLE_OK) {
        code = api.easy_perform(h);
    }

    outcome.ok = code == CURLE_OK;
    outcome.head_received = exchange.final_head;
    outcome.stalled = exchange.stalled;
    outcome.stopped = exchange.stopped;
    outcome.status = exchange.status;
    if (outcome.ok && !exchange.final_head) {
        // A finished exchange whose last head looked like a redirect that was not followed.
        long status = 0;
        api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        outcome.status = static_cast<std::uint16_t>(status);
    }
    if (!outcome.ok) {
        outcome.error = describe(code, endpoint, exchange, error_buffer);
    }
    return outcome;
}

}  // namespace net::client
