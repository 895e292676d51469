#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/msg.hpp"
#include "base/records.hpp"

namespace api {

// Where the release service lives and whom to trust. The shipped program gets its value from the
// build-time configuration (config::release_endpoint); tests point it at a local service.
struct Endpoint {
    std::string base_url;       // scheme and host, no trailing slash
    std::string trusted_roots;  // PEM bundle; the only roots trusted
    std::chrono::milliseconds overall_timeout{120'000};
    std::chrono::milliseconds connect_timeout{15'000};
};

inline constexpr std::string_view kUserAgent = "KorvaInstaller/1.0.0";
inline constexpr std::size_t kMaxResponseBytes = 10'485'760;

// Asks the release service for the current package.
std::expected<Release, std::string> fetch_release(const std::string& install_id,
                                                  const Endpoint& endpoint);

// The string member `name` of a JSON object, or "" when absent or not a string.
std::string field_str(const nlohmann::json& value, std::string_view name);

// What the download reports its progress against.
struct ProgressContext {
    std::uint64_t total;      // bytes standing for 100 %
    const Release& release;   // its version is shown in the progress text
    const MsgSender& sender;  // where Progress messages go
};

// Streams the body of `url` into `destination`; returns the number of bytes written.
std::expected<std::uint64_t, std::string> download(const std::string& url,
                                                   const std::filesystem::path& destination,
                                                   const ProgressContext& progress,
                                                   const Endpoint& endpoint);

// A byte count as the progress text shows it: "256 KB", "5.2 MB".
std::string format_bytes(std::uint64_t bytes);

}  // namespace api
