/*
 * Answers a JSON version query and a package download over HTTPS on loopback, each shaped by a
 * planned Fault. A handler records the request, then State::answer copies the fault and body under
 * the mutex and works on those copies: redirects first, then padding, signature and range, and
 * last a content provider that the HTTP library calls to pull the bytes. Setters swap state under
 * the same mutex, so they affect later answers and not those already being sent. The constructor
 * binds the port and installs a package before its background thread starts accepting. stop() has
 * to raise the stopping flag before it joins that thread, because stalled answers wait on the
 * flag.
 */
#include "release_service.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <utility>

namespace release_service {
namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kQueryPath = "/api/version/installer-package";
// Caps a single write of the Whole, Chunked, CutOff and Stall deliveries, and sizes the read
// buffer in set_package. A 600 KiB body goes out as 256, 256 and 88 KiB.
constexpr std::size_t kSliceBytes = 256 * 1024;

// Incremental SHA-256 over OpenSSL's EVP interface.
class Sha256 {
  public:
    // The context is owned before the body runs, so it is freed even when the constructor throws.
    Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
            throw std::runtime_error("SHA-256 is not available");
        }
    }
    void update(const char* data, std::size_t size) {
        EVP_DigestUpdate(context_.get(), data, size);
    }
    // Finalises the context, so call it once, after the last update. The 32 digest bytes become 64
    // lower-case digits.
    std::string hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            // Two digits and the terminator. The zero-padded format keeps the digest's length
            // fixed: byte 10 gives "0a", not "a".
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", digest[i]);
            out += pair;
        }
        return out;
    }

  private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// An open file descriptor, closed when it goes out of scope.
class Fd {
  public:
    // Takes ownership. A negative value is allowed and means no file, which the destructor skips;
    // answer() passes -1 for bodies held in memory.
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same descriptor twice. answer() shares one Fd through a shared_ptr
    // instead.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// A response body: text in memory or a file, then padding spaces.
struct Body {
    // Null when the body comes from `file`. Shared, so copies of a Body in the provider lambdas
    // don't copy the bytes and stay valid after set_package replaces the package.
    std::shared_ptr<const std::string> text;
    std::filesystem::path file;
    // Bytes that really exist; positions from here up to the padded end read as spaces.
    std::uint64_t content_size = 0;
    std::uint64_t size = 0;   // with padding; of the answer, from `start` on
    std::uint64_t start = 0;  // the first byte the answer carries

    // Bytes [offset, offset + length) of the answer; fewer only when the file cannot be read.
    std::string slice(std::uint64_t offset, std::size_t length, int fd) const {
        std::string out;
        // The subtraction is unsigned, so callers must keep offset at or below size. This clamp
        // has to come before `start` is added, because size already counts from `start`.
        length = static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
        // From here the offset is absolute. With 10 content bytes padded to 16 and start 4, size
        // is 12, and slice(0, 12) takes content bytes 4 to 9 and then adds 6 spaces.
        offset += start;
        out.reserve(length);
        if (offset < content_size) {
            const auto from_content =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, content_size - offset));
            if (text) {
                out.append(*text, static_cast<std::size_t>(offset), from_content);
            } else {
                out.resize(from_content);
                std::size_t got = 0;
                // pread may return less than asked, hence the loop. It takes an explicit position
                // and leaves the descriptor's own file offset alone.
                while (got < from_content) {
                    const ssize_t n = ::pread(fd, out.data() + got, from_content - got,
                                              static_cast<off_t>(offset + got));
                    // Zero means the file is now shorter than when set_package measured it.
                    // Returning early skips the padding, so the caller sees a short slice instead
                    // of spaces in place of lost content.
                    if (n <= 0) {
                        out.resize(got);
                        return out;
                    }
                    got += static_cast<std::size_t>(n);
                }
            }
        }
        // Fills whatever the content did not cover, which is the whole slice when it starts past
        // the content.
        out.append(length - out.size(), ' ');
        return out;
    }
};

// The first byte of a "Range: bytes=first-[last]" request; nothing without one or for any other
// form (the last byte is not honoured: the answer runs to the end).
std::optional<std::uint64_t> first_byte_asked(const httplib::Request& request) {
    const std::string range = request.get_header_value("Range");
    constexpr std::string_view unit = "bytes=";
    if (!range.starts_with(unit)) {
        return std::nullopt;
    }
    char* end = nullptr;
    const char* digits = range.c_str() + unit.size();
    const unsigned long long first = std::strtoull(digits, &end, 10);
    // "bytes=500-" and "bytes=500-999" both stop at the dash and give 500. In the suffix form
    // "bytes=-500" strtoull takes the minus as a sign and runs to the end of the string, so no
    // dash is left and the result is empty.
    if (end == digits || *end != '-') {
        return std::nullopt;
    }
    return first;
}

}  // namespace

std::string utc_text(std::chrono::system_clock::time_point moment) {
    using namespace std::chrono;
    // floor, unlike a plain cast, rounds down before 1970 too, so the time of day is not negative.
    // A moment 90061 seconds after the epoch is day 1 plus 3661 seconds and prints as
    // 1970-01-02T01:01:01Z.
    const auto day = floor<days>(moment);
    const year_month_day date(day);
    const hh_mm_ss time(floor<seconds>(moment - day));
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()),
                  static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return out;
}

namespace {

// A package with its measured facts. The real_ values come from reading the content, while
// `package` may declare others. `bytes` is null for a package served from a file.
struct PackageInfo {
    Package package;
    std::shared_ptr<const std::string> bytes;
    std::uint64_t real_size = 0;
    std::string real_sha256;
};

}  // namespace

// Shared by the handlers, the providers and the public methods. The mutex guards the package, the
// key, the faults, the counters, the history and `stopping`. `port` needs no lock because it is
// set before the serving thread starts. Methods ending in _locked expect the caller to hold the
// mutex, which is not recursive.
struct Server::State {
    std::unique_ptr<httplib::SSLServer> http;
    std::thread thread;
    // Lets the constructor stop waiting if the accept loop ends before it was ever seen running.
    std::atomic<bool> listen_ended = false;
    int port = 0;

    mutable std::mutex mutex;
    // Signalled once by stop(); `stopping` does not go back to false, so later waits return at
    // once.
    std::condition_variable wake;
    bool stopping = false;
    PackageInfo package;
    // This array and the two below are indexed by the numeric value of Route, query 0 and package
    // 1. Another route would need larger arrays.
    std::array<std::vector<Fault>, 2> faults{};
    std::array<std::size_t, 2> answered{};  // answers given under the current faults
    std::array<std::vector<Request>, 2> history{};

    std::string base_url() const {
        return "https://" + std::string(kHost) + ":" + std::to_string(port);
    }

    std::string package_url_locked() const {
        return base_url() + "/packages/" + package.package.file_name;
    }

    std::optional<release_signing::SigningKey> signing_key;

    // Builds the document from what the package declares, falling back to the measured size and
    // digest, this server's URL and the platform the client asked about.
    std::string document_locked(const std::string& queried_platform) const {
        const Package& p = package.package;
        std::string expires = p.expires;
        if (expires.empty()) {
            // Worked out afresh for each document: one made on 1 March expires on 31 March. Two
            // documents made in different seconds therefore differ, and a signature must cover the
            // exact text sent.
            expires = utc_text(std::chrono::system_clock::now() + std::chrono::days(30));
        }
        nlohmann::json data = {
            {"version", p.version},
            {"fileName", p.file_name},
            {"size", p.size.value_or(package.real_size)},
            {"sha256", p.sha256.value_or(package.real_sha256)},
            {"downloadUrl", p.download_url.value_or(package_url_locked())},
            {"notes", p.notes},
            {"serial", p.serial},
            {"expires", expires},
            {"product", p.product},
            {"platform", p.platform.value_or(queried_platform)},
        };
        nlohmann::json document = {{"success", true}, {"data", std::move(data)}};
        // Compact output. The platform may come straight from the client, and the replace handler
        // turns invalid UTF-8 into a replacement character where the default would throw.
        return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    // The Korva-Signature headers of a release query's answer: the fault's, else the signature of
    // the whole body (padding included) when the service has a key.
    void sign(const Fault& fault, const Body& body, httplib::Response& response) {
        std::vector<std::string> headers;
        if (fault.signature_headers) {
            headers = *fault.signature_headers;
        } else {
            std::optional<release_signing::SigningKey> key;
            {
                // Copies the key so that signing runs without holding the mutex.
                std::lock_guard lock(mutex);
                key = signing_key;
            }
            if (key) {
                headers.push_back(key->header_value(body.slice(0, body.size, -1)));
            }
        }
        for (const std::string& value : headers) {
            // emplace adds a header beside those of the same name, so several signatures can go
            // out together.
            response.headers.emplace("Korva-Signature", value);
        }
    }

    // Waits until the server stops or the time has passed; true when stopping.
    bool wait_for_stop(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // The predicate filters out spurious wake-ups and returns at once if stopping was already
        // set.
        return wake.wait_for(lock, duration, [&] { return stopping; });
    }
    void wait_for_stop() {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping; });
    }

    // Called by the query and package handlers but not by the hop handler, so a redirected request
    // counts once. Missing parameters and headers are stored as empty strings.
    void record(Route route, const httplib::Request& request) {
        std::lock_guard lock(mutex);
        history[static_cast<std::size_t>(route)].push_back(
            Request{request.target, request.get_param_value("installId"),
                    request.get_param_value("platform"), request.get_header_value("User-Agent"),
                    request.get_header_value("Range")});
    }

    // The fault for this answer: the next of the list for a new request, the current one for the
    // hops of its redirects.
    Fault fault_locked(Route route, bool first) {
        const auto index = static_cast<std::size_t>(route);
        const std::vector<Fault>& plan = faults[index];
        if (plan.empty()) {
            return Fault{};
        }
        std::size_t at = answered[index];
        if (first) {
            ++answered[index];
        } else if (at > 0) {
            --at;
        }
        return plan[std::min(at, plan.size() - 1)];
    }

    // Answers a route, `hops_left` redirects before the answer itself.
    void answer(Route route, int hops_left, bool first, const httplib::Request& request,
                httplib::Response& response) {
        Fault fault;
        Body body;
        std::string content_type;
        {
            // One locked step takes a consistent fault, document and package. The rest runs
            // unlocked, since the waits below take this mutex themselves and a slow answer must
            // not block the setters.
            std::lock_guard lock(mutex);
            fault = fault_locked(route, first);
            if (fault.body) {
                body.text = std::make_shared<const std::string>(*fault.body);
                body.content_size = fault.body->size();
            } else if (route == Route::query) {
                body.text = std::make_shared<const std::string>(
                    document_locked(request.get_param_value("platform")));
                body.content_size = body.text->size();
            } else if (package.bytes) {
                body.text = package.bytes;
                body.content_size = package.real_size;
            } else {
                body.file = package.package.file;
                body.content_size = package.real_size;
            }
            content_type = !fault.content_type.empty() ? fault.content_type
                           : route == Route::query     ? "application/json"
                                                       : "application/octet-stream";
        }
        const std::string route_name = route == Route::query ? "query" : "package";

        // Holds the request before any status line is sent. The 503 is set only once the server is
        // stopping.
        if (fault.no_head) {
            wait_for_stop();
            response.status = 503;
            return;
        }
        // Limited to new requests, and placed before the hop count, so this redirect wins over
        // redirect_hops.
        if (first && !fault.redirect_to.empty()) {
            response.set_redirect(fault.redirect_to, 302);
            return;
        }
        // The remaining count travels in the URL, so no per-client state is kept. With
        // redirect_hops 2 the client is sent to /hop/1/query, then /hop/0/query, and that one gets
        // the answer: two 302s in all.
        if (first) {
            hops_left = fault.redirect_hops;
        }
        if (hops_left > 0) {
            response.set_redirect(
                base_url() + "/hop/" + std::to_string(hops_left - 1) + "/" + route_name, 302);
            return;
        }

        // Padding only lengthens: 40 bytes with pad_to 100 gain 60 spaces, and with pad_to 10 they
        // stay 40.
        body.size = std::max<std::uint64_t>(body.content_size, fault.pad_to);
        response.status = fault.status;
        if (route == Route::query) {
            // Must follow the padding, which the signature covers.
            sign(fault, body, response);
        }
        if (!fault.etag.empty()) {
            response.set_header("ETag", fault.etag);
        }
        // Ranges are answered here, the way the fault says, never by the HTTP library.
        const std::optional<std::uint64_t> asked = first_byte_asked(request);
        // The library parses the Range header into this list and would cut the body by it, even
        // where the fault says to ignore ranges. The raw header was read just above and is
        // unaffected.
        const_cast<httplib::Request&>(request).ranges.clear();
        // A fault with a status other than 200 keeps that status and the full body.
        if (asked && route == Route::package && fault.status == 200 &&
            fault.ranges != Ranges::ignore) {
            // For byte 400 of 1000, honour sends "bytes 400-999/1000" with 600 bytes, and shifted
            // sends "bytes 401-999/1000" with 599.
            const std::uint64_t from = *asked + (fault.ranges == Ranges::shifted ? 1 : 0);
            // Checked after the shift, so a shifted request for the last byte also gets 416.
            if (from >= body.size) {
                response.status = 416;
                response.set_header("Content-Range", "bytes */" + std::to_string(body.size));
                return;
            }
            response.status = 206;
            response.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                     std::to_string(body.size - 1) + "/" +
                                                     std::to_string(body.size));
            // Changed only after Content-Range has used the full size. From here on, offsets and
            // sizes count from the first byte of this answer.
            body.start = from;
            body.size -= from;
        }
        // An empty body bypasses the providers, because the write helper below treats an empty
        // slice as a failure.
        if (body.size == 0 && std::holds_alternative<Whole>(fault.delivery)) {
            response.set_content("", content_type);
            return;
        }
        // The providers run after this method has returned, so they share the descriptor, which
        // closes with the last copy of them. It is opened before any provider is set, while a 500
        // can still be sent.
        auto fd = std::make_shared<Fd>(
            body.file.empty() ? -1 : ::open(body.file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!body.file.empty() && fd->get() < 0) {
            response.status = 500;
            response.set_content("package file cannot be opened", "text/plain");
            return;
        }
        // Sends bytes [offset, offset + length) of the body; false when that is not possible.
        const auto write = [body, fd](std::uint64_t offset, std::size_t length,
                                      httplib::DataSink& sink) {
            const std::string bytes = body.slice(offset, length, fd->get());
            return !bytes.empty() && bytes.size() == length &&
                   sink.write(bytes.data(), bytes.size());
        };

        std::visit(
            [&](const auto& delivery) {
                using D = std::decay_t<decltype(delivery)>;
                if constexpr (std::is_same_v<D, Whole>) {
                    // The library calls again with an advanced offset until the declared size is
                    // sent, so one slice per call is enough.
                    response.set_content_provider(
                        body.size, content_type,
                        [write](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                            return write(offset, std::min(length, kSliceBytes), sink);
                        });
                } else if constexpr (std::is_same_v<D, Chunked>) {
                    response.set_chunked_content_provider(
                        content_type,
                        [write, size = body.size](std::size_t offset, httplib::DataSink& sink) {
                            // With no declared length, the end has to be signalled through done().
                            if (offset >= size) {
                                sink.done();
                                return true;
                            }
                            return write(offset,
                                         static_cast<std::size_t>(
                                             std::min<std::uint64_t>(kSliceBytes, size - offset)),
                                         sink);
                        });
                } else if constexpr (std::is_same_v<D, Trickle>) {
                    response.set_content_provider(
                        body.size, content_type,
                        [this, write, delivery, size = body.size](std::size_t offset, std::size_t,
                                                                  httplib::DataSink& sink) {
                            // Sends the whole answer within one provider call. For 1000 bytes and
                            // pieces 100 and 200 it sends 100, pauses, sends 200, pauses, then
                            // sends the remaining 700. With no pieces it doesn't pause at all.
                            bool first_piece = true;
                            for (const std::size_t piece : delivery.pieces) {
                                if (offset >= size) {
                                    break;
                                }
                                // Pausing on the stop signal rather than sleeping lets stop() cut
                                // a long pause short; the answer then ends incomplete.
                                if (!first_piece && wait_for_stop(delivery.pause)) {
                                    return false;
                                }
                                first_piece = false;
                                const auto length = static_cast<std::size_t>(
                                    std::min<std::uint64_t>(piece, size - offset));
                                if (!write(offset, length, sink)) {
                                    return false;
                                }
                                offset += length;
                            }
                            if (offset < size && !first_piece && wait_for_stop(delivery.pause)) {
                                return false;
                            }
                            while (offset < size) {
                                const auto length = static_cast<std::size_t>(
                                    std::min<std::uint64_t>(kSliceBytes, size - offset));
                                if (!write(offset, length, sink)) {
                                    return false;
                                }
                                offset += length;
                            }
                            return true;
                        });
                } else if constexpr (std::is_same_v<D, Throttle>) {
                    // 25000 bytes a second gives 2500 per step. The minimum of 1 keeps the write
                    // from being empty, so any rate below 20 runs at 10 bytes a second.
                    const std::size_t tenth =
                        std::max<std::size_t>(delivery.bytes_per_second / 10, 1);
                    response.set_content_provider(
                        body.size, content_type,
                        [this, write, tenth, size = body.size](std::size_t offset, std::size_t,
                                                               httplib::DataSink& sink) {
                            const auto length = static_cast<std::size_t>(
                                std::min<std::uint64_t>(tenth, size - offset));
                            if (!write(offset, length, sink)) {
                                return false;
                            }
                            // The last piece returns without a pause. Otherwise the pause comes
                            // after the write, and a stop during it fails the provider.
                            return offset + length >= size ||
                                   !wait_for_stop(std::chrono::milliseconds(100));
                        });
                } else {
                    // CutOff and Stall: the first `after` bytes, then a drop or silence.
                    constexpr bool stall = std::is_same_v<D, Stall>;
                    response.set_content_provider(
                        body.size, content_type,
                        [this, write, after = std::min<std::uint64_t>(delivery.after, body.size)](
                            std::size_t offset, std::size_t, httplib::DataSink& sink) {
                            while (offset < after) {
                                const auto length = static_cast<std::size_t>(
                                    std::min<std::uint64_t>(kSliceBytes, after - offset));
                                if (!write(offset, length, sink)) {
                                    return false;
                                }
                                offset += length;
                            }
                            if constexpr (stall) {
                                // Keeps the connection open and silent, and this handler thread
                                // busy, until stop() sets the flag.
                                wait_for_stop();
                            }
                            // Failing the provider makes the library drop the connection, even
                            // when `after` covered the whole body.
                            return false;
                        });
                }
            },
            fault.delivery);
    }
};

Server::Server(const std::filesystem::path& cert_file, const std::filesystem::path& key_file,
               int port)
    : state_(std::make_unique<State>()) {
    // The handlers keep this reference. State lives on the heap and is not replaced, so it stays
    // valid for as long as they run.
    State& s = *state_;
    s.http = std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
    if (!s.http->is_valid()) {
        throw std::runtime_error("cannot load the server certificate " + cert_file.string() +
                                 " or its key " + key_file.string());
    }
    // An idle kept-alive connection occupies a worker thread, so it is given up after a second.
    s.http->set_keep_alive_timeout(1);

    s.http->Get(kQueryPath, [&s](const httplib::Request& request, httplib::Response& response) {
        s.record(Route::query, request);
        s.answer(Route::query, 0, true, request, response);
    });
    s.http->Get("/packages/(.+)",
                [&s](const httplib::Request& request, httplib::Response& response) {
                    // Recorded before the name check, so requests that end in 404 count as well.
                    // They do not use up a fault.
                    s.record(Route::package, request);
                    {
                        // The lock must be released before answer(), which takes the same mutex.
                        std::lock_guard lock(s.mutex);
                        if (request.matches[1] != s.package.package.file_name) {
                            response.status = 404;
                            return;
                        }
                    }
                    s.answer(Route::package, 0, true, request, response);
                });
    s.http->Get("/hop/([0-9]+)/(query|package)", [&s](const httplib::Request& request,
                                                      httplib::Response& response) {
        const int hops_left = std::stoi(request.matches[1]);
        const Route route = request.matches[2] == "query" ? Route::query : Route::package;
        // Passing false for `first` reuses the current fault and takes the hop count from the URL.
        s.answer(route, hops_left, false, request, response);
    });

    if (port == 0) {
        s.port = s.http->bind_to_any_port(kHost);
    } else if (s.http->bind_to_port(kHost, port)) {
        s.port = port;
    }
    // Covers both ways of binding: a failed bind to a given port leaves the initial 0, and the
    // other call reports failure with a negative number.
    if (s.port <= 0) {
        throw std::runtime_error("cannot listen on " + std::string(kHost) + ":" +
                                 std::to_string(port));
    }
    // Installed before the thread starts, so the first request already finds a package.
    set_package(Package{.bytes = "Korva package"});
    // The socket already listens, so connections made before this thread runs wait in its backlog.
    s.thread = std::thread([&s] {
        s.http->listen_after_bind();
        s.listen_ended = true;
    });
    // stop() has no effect before the accept loop runs, so wait for it.
    while (!s.http->is_running() && !s.listen_ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Server::~Server() {
    stop();
}

// The order matters: flag, wake, stop accepting, join. Joining before the flag is set would wait
// forever on a stalled answer. A second call, such as the destructor's after an explicit stop,
// finds the thread no longer joinable and does nothing more.
void Server::stop() {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        // Set under the mutex so that a waiter between its check and its sleep cannot miss the
        // wake-up.
        s.stopping = true;
    }
    s.wake.notify_all();
    if (s.thread.joinable()) {
        s.http->stop();
        s.thread.join();
    }
}

int Server::port() const {
    return state_->port;
}

std::string Server::base_url() const {
    return state_->base_url();
}

std::string Server::package_url() const {
    // The URL contains the package's file name, which set_package can change.
    std::lock_guard lock(state_->mutex);
    return state_->package_url_locked();
}

void Server::set_signing_key(std::optional<release_signing::SigningKey> key) {
    std::lock_guard lock(state_->mutex);
    state_->signing_key = std::move(key);
}

// Reads and hashes without the lock, so requests go on being answered with the old package
// meanwhile. If reading throws, the old package stays in place.
void Server::set_package(Package package) {
    PackageInfo info;
    Sha256 sha;
    if (package.file.empty()) {
        // Hash and size are taken before the bytes are moved out below.
        sha.update(package.bytes.data(), package.bytes.size());
        info.real_size = package.bytes.size();
        info.bytes = std::make_shared<const std::string>(std::move(package.bytes));
        package.bytes.clear();
    } else {
        // This descriptor serves only the measurement. Each answer opens the file again, so the
        // file must stay in place and unchanged while it is on offer.
        Fd fd(::open(package.file.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            throw std::runtime_error("cannot open the package " + package.file.string());
        }
        std::vector<char> buffer(kSliceBytes);
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n < 0) {
                throw std::runtime_error("cannot read the package " + package.file.string());
            }
            if (n == 0) {
                break;
            }
            sha.update(buffer.data(), static_cast<std::size_t>(n));
            // Counted from the bytes hashed, so size and digest describe the same content.
            info.real_size += static_cast<std::uint64_t>(n);
        }
    }
    info.real_sha256 = sha.hex();
    info.package = std::move(package);
    // Locked only for the swap. Answers under way keep the old bytes through their shared pointer.
    std::lock_guard lock(state_->mutex);
    state_->package = std::move(info);
}

std::string Server::release_document() const {
    std::lock_guard lock(state_->mutex);
    // The platform passed here appears only when the package declares none.
    return state_->document_locked("macos");
}

std::string Server::package_sha256() const {
    std::lock_guard lock(state_->mutex);
    return state_->package.real_sha256;
}

void Server::set_fault(Route route, Fault fault) {
    set_faults(route, {std::move(fault)});
}

void Server::set_faults(Route route, std::vector<Fault> faults) {
    // The plan and its counter change together, so the next new request gets the first entry. An
    // empty list restores normal answers.
    std::lock_guard lock(state_->mutex);
    state_->faults[static_cast<std::size_t>(route)] = std::move(faults);
    state_->answered[static_cast<std::size_t>(route)] = 0;
}

// Resets both routes but keeps the history. An answer already stalled holds its own copy of the
// fault and stays stalled.
void Server::clear_faults() {
    std::lock_guard lock(state_->mutex);
    state_->faults = {};
    state_->answered = {};
}

std::optional<Request> Server::last_request(Route route) const {
    std::lock_guard lock(state_->mutex);
    const auto& seen = state_->history[static_cast<std::size_t>(route)];
    return seen.empty() ? std::nullopt : std::optional<Request>(seen.back());
}

std::vector<Request> Server::requests(Route route) const {
    // Returns a copy, so the caller can go through it while the server records more.
    std::lock_guard lock(state_->mutex);
    return state_->history[static_cast<std::size_t>(route)];
}

// Counts new requests since the server started, including 404s but not redirect hops.
std::size_t Server::request_count(Route route) const {
    std::lock_guard lock(state_->mutex);
    return state_->history[static_cast<std::size_t>(route)].size();
}

}  // namespace release_service
