// The release service as the rest of the program sees it: the current release and the
// download of its package.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/release.hpp"

namespace net {

// The PEM bundle of the only roots trusted: bytes the program is built with, lent for its whole
// run, or bytes of its own. Copies share the bytes.
class TrustedRoots {
  public:
    TrustedRoots() = default;
    // A bundle read at run time; converts implicitly, as a string of PEM text would.
    TrustedRoots(std::string owned)
        : owned_(std::make_shared<const std::string>(std::move(owned))), pem_(*owned_) {}
    static TrustedRoots lent(std::string_view lasting) {
        TrustedRoots roots;
        roots.pem_ = lasting;
        return roots;
    }
    std::string_view pem() const { return pem_; }

  private:
    std::shared_ptr<const std::string> owned_;
    std::string_view pem_;
};

// Who may publish a release. Without keys a release document is taken as the service sends it;
// with keys it counts only when signed by one of them, and its serial is remembered.
struct ReleaseTrust {
    // Raw 32-byte Ed25519 public keys (two during a key change).
    std::vector<std::string> keys;
    // The highest serial seen per key is kept here; with no file, nothing is remembered.
    std::filesystem::path state_file;
};

// Where the release service lives and whom to trust. The shipped program gets its value from the
// build-time configuration (config::release_endpoint); tests point it at a local service.
struct Endpoint {
    std::string base_url;  // scheme and host, no trailing slash
    TrustedRoots trusted_roots;
    // The release query's whole exchange; for the package, the wait for the response head.
    std::chrono::milliseconds overall_timeout{120'000};
    std::chrono::milliseconds connect_timeout{15'000};
    // The package body: how long it may go without a byte before the transfer counts as broken.
    std::chrono::milliseconds stall_timeout{30'000};
    // The pause before the first renewed request of a broken download; doubled before each next.
    std::chrono::milliseconds retry_pause{1'000};
    ReleaseTrust release_trust;
};

// What a signed release document must name: this product, and the platform the query asks for.
inline constexpr std::string_view kProduct = "korva";
inline constexpr std::string_view kPlatform = "macos";

// The keys of a comma-separated list of base64 raw public keys (blanks around entries ignored).
// An entry that is not a 32-byte key stays in the list as one that verifies nothing, so that a
// mistyped list never turns the signature check off.
std::vector<std::string> release_keys(std::string_view comma_separated_base64);

inline constexpr std::string_view kUserAgent = "KorvaInstaller/1.0.0";
inline constexpr std::size_t kMaxResponseBytes = 10'485'760;

// Asks the release service for the current package. A stop request ends the query within about a
// second.
std::expected<Release, std::string> fetch_release(const std::string& install_id,
                                                  const Endpoint& endpoint,
                                                  std::stop_token stop = {});

// The release service's answer, once it has arrived whole: its status and body, read as the
// query reads them (a Release, or the finished message).
std::expected<Release, std::string> read_release(std::uint16_t status, std::string_view body);

// The string member `name` of a JSON object, or "" when absent or not a string.
std::string field_str(const nlohmann::json& value, std::string_view name);

// Told the number of bytes written so far, after every piece of the body. Runs on the calling
// thread, between network reads, so it should be quick.
using ProgressFn = std::function<void(std::uint64_t bytes_done)>;

// How many times in a row a broken download is asked for again without getting any bytes; an
// attempt that brings bytes starts the count again.
inline constexpr int kDownloadRetries = 3;
// The most attempts one download makes, however many of them bring bytes.
inline constexpr int kMostDownloadAttempts = 20;

// Streams the body of `url` into `destination`, which holds the first bytes already when an
// earlier attempt left fewer than `declared_size` there: those are continued with a Range request
// (a file of the declared size is taken as it is, a longer one is started afresh). A body that
// breaks off is continued the same way, up to kDownloadRetries times in a row without a byte and
// kMostDownloadAttempts times in all. No more than `declared_size` bytes are written: a longer body
// ends the transfer at the piece that passes it, removes the file and fails. Returns the number of
// body bytes received, counting those kept from before. The progress never goes back. A stop
// request ends the download within about a second with a message; the file is kept for a later call
// to continue.
std::expected<std::uint64_t, std::string> download(
    const std::string& url, const std::filesystem::path& destination, std::uint64_t declared_size,
    const ProgressFn& on_progress, const Endpoint& endpoint, std::stop_token stop = {});

}  // namespace net
