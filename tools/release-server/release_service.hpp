#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "release_signing.hpp"

// A local stand-in for the Korva release service and its package host, over HTTPS on loopback.
// It answers the installer-package query and serves the package file, and can be told to answer
// any route with one of the faults the installer must survive. Used in-process by the tests and
// wrapped by the korva-release-server program for development and demos.
namespace release_service {

// The package the service offers, and what the release document declares about it.
struct Package {
    std::string bytes{};           // the package content, unless `file` is set
    std::filesystem::path file{};  // streamed from this file instead, when not empty
    std::string version = "1.0.0";
    std::string file_name = "korva.rbz";
    std::string notes{};
    std::optional<std::uint64_t> size{};        // declared instead of the real size
    std::optional<std::string> sha256{};        // declared instead of the real digest
    std::optional<std::string> download_url{};  // declared instead of this server's package URL
    // What the document says about itself for the installer's signature checks.
    std::uint64_t serial = 1;
    std::string expires{};  // "YYYY-MM-DDTHH:MM:SSZ"; when empty, 30 days after the answer
    std::string product = "korva";
    std::optional<std::string> platform{};  // the query's platform parameter when absent
};

// A moment as a release document's "expires" writes it: "YYYY-MM-DDTHH:MM:SSZ".
std::string utc_text(std::chrono::system_clock::time_point moment);

// The two routes: the release query and the package file.
enum class Route { query, package };

// How a body goes out.
struct Whole {};    // with Content-Length
struct Chunked {};  // chunked transfer coding, no length
// With Content-Length, in these pieces (the rest in one piece), pausing before each but the first.
struct Trickle {
    std::vector<std::size_t> pieces{};
    std::chrono::milliseconds pause{50};
};
// Declares the full length, sends `after` bytes, then drops the connection.
struct CutOff {
    std::size_t after = 0;
};
// Declares the full length, sends `after` bytes, then sends nothing more until the server stops.
struct Stall {
    std::size_t after = 0;
};
// With Content-Length, at about this many bytes a second (a tenth of it every 100 ms).
struct Throttle {
    std::size_t bytes_per_second = 0;
};
using Delivery = std::variant<Whole, Chunked, Trickle, CutOff, Stall, Throttle>;

// How the package route answers a request for a range of bytes ("Range: bytes=first-[last]").
// The byte counts of a Delivery count from the first byte of the answer.
enum class Ranges {
    honour,   // 206 with the bytes asked for and their Content-Range
    ignore,   // 200 with the whole body, as a server without range support does
    shifted,  // 206 that starts one byte later than asked, and says so in its Content-Range
};

// How a route answers. The default is the normal answer.
struct Fault {
    int status = 200;
    std::optional<std::string>
        body{};                  // replaces the route's own body (release document or package)
    std::string content_type{};  // replaces the route's own content type when not empty
    std::size_t pad_to = 0;      // spaces appended to the body up to this many bytes
    Delivery delivery = Whole{};
    int redirect_hops = 0;      // this many 302 redirects on this server before the answer
    std::string redirect_to{};  // when not empty, the answer is one 302 to this location
    bool no_head = false;       // never answers at all until the server stops
    Ranges ranges = Ranges::honour;
    std::string etag{};  // sent as the ETag header when not empty
    // Sent as the Korva-Signature headers of a release query's answer instead of the service's
    // own signature, one header each (none: unsigned).
    std::optional<std::vector<std::string>> signature_headers{};
};

// What the last request of a route carried.
struct Request {
    std::string target{};      // path and query as sent
    std::string install_id{};  // the installId query parameter
    std::string platform{};    // the platform query parameter
    std::string user_agent{};
    std::string range{};  // the Range header, "" when absent
};

class Server {
  public:
    // Listens on 127.0.0.1 (port 0: an ephemeral port) with this certificate chain and key, and
    // serves in a background thread. Throws std::runtime_error when it cannot listen.
    Server(const std::filesystem::path& cert_file, const std::filesystem::path& key_file,
           int port = 0);
    // Stops serving, releasing stalled answers first.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int port() const;
    // "https://127.0.0.1:{port}", no trailing slash.
    std::string base_url() const;
    // Where the package is served: "{base_url}/packages/{file_name}".
    std::string package_url() const;

    // From now on every answer of the release query carries a Korva-Signature header, the
    // signature of its exact body by this key; without a key (the start), none.
    void set_signing_key(std::optional<release_signing::SigningKey> key);

    // Replaces the package; its size and digest are computed here (a file is read once).
    // Throws std::runtime_error when the file cannot be read.
    void set_package(Package package);
    // The release document of the normal answer for the current package to a query for
    // "macos", as JSON text.
    std::string release_document() const;
    // The real SHA-256 of the current package, lower-case hex.
    std::string package_sha256() const;

    void set_fault(Route route, Fault fault);
    // One fault per request from now on, in order; the last one answers every later request.
    void set_faults(Route route, std::vector<Fault> faults);
    void clear_faults();

    // The last request that reached a route, every one that did (oldest first), and how many.
    std::optional<Request> last_request(Route route) const;
    std::vector<Request> requests(Route route) const;
    std::size_t request_count(Route route) const;

    // Wakes every stalled answer and stops serving; the destructor calls it.
    void stop();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace release_service
