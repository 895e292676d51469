// The Korva-Signature header of a release answer: "keyid=<16 hex digits>, sig=<base64>", an
// Ed25519 signature over the exact bytes of the body by the key whose id is named.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net::signature {

inline constexpr std::string_view kHeaderName = "Korva-Signature";

// Lower-case hex of the first 8 bytes of the SHA-256 of a raw public key.
std::string key_id(std::string_view raw_public_key);

// Standard base64 with its padding, nothing else; nothing when the text is not exactly that.
std::optional<std::string> base64_decode(std::string_view text);

struct Header {
    std::string key_id;     // 16 lower-case hex digits
    std::string signature;  // the decoded bytes, 64 of them
};
// The header's value; nothing when it is not of the form above.
std::optional<Header> parse_header(std::string_view value);

// True when `signature` is the Ed25519 signature of `message` by the raw 32-byte `public_key`.
bool verify(std::string_view public_key, std::string_view signature, std::string_view message);

// Checks the values of every Korva-Signature header of an answer against the pinned keys: the
// id of the key that signed `body`, or the finished message.
std::expected<std::string, std::string> check(const std::vector<std::string>& header_values,
                                              std::string_view body,
                                              const std::vector<std::string>& keys);

}  // namespace net::signature
