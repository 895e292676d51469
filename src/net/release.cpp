// The release query: one GET to the release service, one JSON document back, a Release or a
// finished message out. Where the build pins release keys, an answer of status 200 counts only
// when its signature verifies, before its body is parsed, and its document is for this product and
// platform, unexpired and not older than one seen; other statuses never give a release and are
// read as they come.

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "net/api.hpp"
#include "net/internal/client.hpp"
#include "net/internal/publication.hpp"
#include "net/internal/signature.hpp"
#include "words/words.hpp"

namespace net {
namespace {

// Documents nested deeper than this do not parse.
constexpr int kMaxDepth = 128;

// Collects the body whole, refusing to grow past the response cap. The cap is enforced here
// because a chunked body announces no length.
class BodyReader final : public client::ResponseSink {
  public:
    bool on_head(const client::Head& head) override {
        signatures = head.signatures;
        return true;
    }
    bool on_body(std::string_view chunk) override {
        if (chunk.size() > kMaxResponseBytes - body.size()) {
            too_large = true;
            return false;
        }
        body.append(chunk);
        return true;
    }

    std::string body;
    std::vector<std::string> signatures;
    bool too_large = false;
};

// A document whose signature verified: by which key, and what it must then show.
struct Signer {
    std::string key_id;
    const ReleaseTrust* trust = nullptr;
};

struct TooDeep {};

// The text as one JSON value, or nothing when it is not exactly one (or nests too deep).
std::optional<nlohmann::json> parse_document(const std::string& text) {
    const auto limit_depth = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= kMaxDepth) {
            throw TooDeep{};  // caught below; stops the parse at once
        }
        return true;
    };
    try {
        nlohmann::json document = nlohmann::json::parse(text, limit_depth, false);
        if (document.is_discarded()) {
            return std::nullopt;
        }
        return document;
    } catch (const TooDeep&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view name) {
    if (!value.is_object()) {
        return nullptr;
    }
    const auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// A JSON integer that fits in 64 bits without sign; 0 for anything else.
std::uint64_t size_field(const nlohmann::json& data) {
    const nlohmann::json* size = member(data, "size");
    if (size == nullptr) {
        return 0;
    }
    if (size->is_number_unsigned()) {
        return size->get<std::uint64_t>();
    }
    if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(size->get<std::int64_t>());
    }
    return 0;
}

// The answer when the service offers no package.
std::string no_package(const nlohmann::json& document, std::uint16_t status) {
    std::string detail = field_str(document, "message");
    if (detail.empty()) {
        detail = "HTTP " + std::to_string(status);
    }
    return words::no_package(detail);
}

std::expected<Release, std::string> read_document(std::uint16_t status, std::string_view body,
                                                  const Signer* signer) {
    const std::optional<nlohmann::json> document = parse_document(text::to_valid_utf8(body));
    if (!document) {
        return std::unexpected(words::response_unparseable(status));
    }
    if (status == 429) {
        return std::unexpected(std::string(words::kTooManyRequests));
    }
    const nlohmann::json* success = member(*document, "success");
    const bool succeeded = success != nullptr && success->is_boolean() && success->get<bool>();
    if (status != 200 || !succeeded) {
        return std::unexpected(no_package(*document, status));
    }

    const nlohmann::json* data = member(*document, "data");
    if (data == nullptr) {
        return std::unexpected(std::string(words::kMissingData));
    }
    if (signer != nullptr) {
        if (auto failure = publication::check(*data, signer->key_id, *signer->trust,
                                              std::chrono::system_clock::now())) {
            return std::unexpected(std::move(*failure));
        }
    }
    Release release;
    release.version = field_str(*data, "version");
    release.file_name = field_str(*data, "fileName");
    release.size = size_field(*data);
    release.sha256 = text::to_lower(field_str(*data, "sha256"));  // every script, before the length
    release.download_url = field_str(*data, "downloadUrl");
    release.notes = field_str(*data, "notes");
    if (release.download_url.empty()) {
        return std::unexpected(std::string(words::kMissingDownloadUrl));
    }
    if (release.sha256.size() != 64) {
        return std::unexpected(std::string(words::kMissingSha256));
    }
    if (release.size == 0) {
        return std::unexpected(std::string(words::kMissingSize));
    }
    return release;
}

}  // namespace

std::string field_str(const nlohmann::json& value, std::string_view name) {
    const nlohmann::json* field = member(value, name);
    return field != nullptr && field->is_string() ? field->get<std::string>() : std::string();
}

std::expected<Release, std::string> fetch_release(const std::string& install_id,
                                                  const Endpoint& endpoint, std::stop_token stop) {
    const std::string url = endpoint.base_url +
                            "/api/version/installer-package?platform=" + std::string(kPlatform) +
                            "&installId=" + install_id;
    BodyReader reader;
    const client::Outcome outcome =
        client::get(url, endpoint, reader, client::Schemes::https_only, nullptr, std::move(stop));
    if (!outcome.ok && !outcome.head_received) {
        return std::unexpected(words::connect_failed(outcome.error));
    }
    if (!outcome.ok) {
        const std::string error = reader.too_large ? client::size_limit_text() : outcome.error;
        return std::unexpected(words::response_read_failed(error));
    }
    const ReleaseTrust& trust = endpoint.release_trust;
    if (!trust.keys.empty() && outcome.status == 200) {
        auto key_id = signature::check(reader.signatures, reader.body, trust.keys);
        if (!key_id) {
            return std::unexpected(std::move(key_id.error()));
        }
        const Signer signer{std::move(*key_id), &trust};
        return read_document(outcome.status, reader.body, &signer);
    }
    return read_release(outcome.status, reader.body);
}

std::expected<Release, std::string> read_release(std::uint16_t status, std::string_view body) {
    return read_document(status, body, nullptr);
}

}  // namespace net
