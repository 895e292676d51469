// Ed25519 over OpenSSL's EVP interface (libcrypto loaded when first needed): the release
// answer's signature header and its check.
#include "net/internal/signature.hpp"

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "base/crypto_library.hpp"

#include <array>
#include <memory>

#include "net/api.hpp"
#include "words/words.hpp"

namespace net::signature {
namespace {

constexpr std::size_t kPublicKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
// The id spells the first 8 bytes of a digest, two digits a byte.
constexpr std::size_t kKeyIdDigits = 16;

// The six-bit value of a character in the standard base64 alphabet, or -1. '=' also gives -1, so
// padding anywhere but at the end makes base64_decode fail.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Strips spaces and tabs only. The result is a view into the caller's text and must not outlive
// it.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Upper-case digits are refused: check compares ids as plain strings, and key_id writes lower
// case.
bool is_key_id(std::string_view text) {
    return text.size() == kKeyIdDigits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

// Hashes the raw key bytes, not their base64 text, with SHA-256 and keeps the start of the digest.
std::string key_id(std::string_view raw_public_key) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    // The plain routines: SHA256() would set up EVP's library context on the way.
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, raw_public_key.data(), raw_public_key.size());
    SHA256_Final(digest.data(), &context);
    constexpr std::string_view hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < kKeyIdDigits / 2; ++i) {
        // High half first: the byte 0xa5 becomes "a5".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

// Strict decoding: the padding is required, and empty text, white space or a foreign character
// gives nothing.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    // At most two '=' are taken as padding; a third stays in the text and fails in the loop. The
    // length is at least 4 here, so the index stays in range.
    std::size_t padding = 0;
    while (padding < 2 && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // Bits already written out are not cleared; they shift off the top of the unsigned value,
        // and the mask below ignores them. "TWE=" gives 19, 22 and 4: after 12 bits the byte 77
        // ('M') goes out, after 18 the byte 97 ('a'), and 2 bits are left.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xff);
        }
    }
    // The bits left over by the padding must be zero, so that each value has one spelling.
    if ((bits & ((1u << held) - 1)) != 0) {
        // "TWF=" would also decode to "Ma", but its last two bits are 01, so it is refused.
        return std::nullopt;
    }
    return out;
}

// Reads keyid=...,sig=... in either order. Each must appear exactly once, and an unknown name
// fails the whole header.
std::optional<Header> parse_header(std::string_view value) {
    std::optional<std::string> id;
    std::optional<std::string> signature;
    while (!value.empty()) {
        const auto comma = value.find(',');
        const std::string_view part = trimmed(value.substr(0, comma));
        // Advancing before the part is examined ends the loop after the last one. An empty part
        // between commas fails for lack of '=', while a single comma at the very end adds no part.
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        // The first '=' splits the part, so the base64 padding stays in the content.
        const auto equals = part.find('=');
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view name = part.substr(0, equals);
        const std::string_view content = part.substr(equals + 1);
        // A repeated or malformed keyid falls through to the final else and is refused.
        if (name == "keyid" && !id && is_key_id(content)) {
            id = std::string(content);
        } else if (name == "sig" && !signature) {
            signature = base64_decode(content);
            if (!signature || signature->size() != kSignatureBytes) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if (!id || !signature) {
        return std::nullopt;
    }
    return Header{std::move(*id), std::move(*signature)};
}

// True only for a proven signature: wrong sizes, a library that does not load and any OpenSSL
// error all give false.
bool verify(std::string_view public_key, std::string_view signature, std::string_view message) {
    if (public_key.size() != kPublicKeyBytes || signature.size() != kSignatureBytes) {
        return false;
    }
    const crypto::Library* openssl = crypto::library();
    if (openssl == nullptr) {
        return false;
    }
    // The deleters come from the loaded library too. The key is declared before the context, so it
    // is freed after it.
    const std::unique_ptr<EVP_PKEY, decltype(openssl->pkey_free)> key(
        openssl->pkey_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                         reinterpret_cast<const unsigned char*>(public_key.data()),
                                         public_key.size()),
        openssl->pkey_free);
    const std::unique_ptr<EVP_MD_CTX, decltype(openssl->md_ctx_free)> context(openssl->md_ctx_new(),
                                                                              openssl->md_ctx_free);
    // Ed25519 does its own hashing, so no digest is named and the message must go in whole, in one
    // call.
    if (!key || !context ||
        openssl->digest_verify_init(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // OpenSSL returns 1 for a match and 0 or a negative number otherwise, so the result must be
    // compared with 1.
    return openssl->digest_verify(
               context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
               signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
               message.size()) == 1;
}

// Gives the id of the key that signed the body, or a finished message. The body must be the exact
// bytes received, since any re-encoding would change what was signed.
std::expected<std::string, std::string> check(const std::vector<std::string>& header_values,
                                              std::string_view body,
                                              const std::vector<std::string>& keys) {
    if (header_values.empty()) {
        return std::unexpected(words::release_unsigned());
    }
    // Two signatures could say two things; one answer carries one.
    if (header_values.size() > 1) {
        return std::unexpected(words::release_signature_invalid());
    }
    const std::optional<Header> header = parse_header(header_values.front());
    if (!header) {
        return std::unexpected(words::release_signature_invalid());
    }
    for (const std::string& key : keys) {
        // The size test passes over the empty strings that release_keys leaves for undecodable
        // entries. The first key with the header's id decides: if it does not verify, no other key
        // is tried.
        if (key.size() == kPublicKeyBytes && key_id(key) == header->key_id) {
            if (!verify(key, header->signature, body)) {
                return std::unexpected(words::release_signature_invalid());
            }
            return header->key_id;
        }
    }
    return std::unexpected(words::release_key_unknown(header->key_id));
}

}  // namespace net::signature

namespace net {

// Decodes the pinned keys, in order; their length is not checked here.
std::vector<std::string> release_keys(std::string_view comma_separated_base64) {
    std::vector<std::string> keys;
    while (!comma_separated_base64.empty()) {
        const auto comma = comma_separated_base64.find(',');
        const std::string_view entry = signature::trimmed(comma_separated_base64.substr(0, comma));
        comma_separated_base64 = comma == std::string_view::npos
                                     ? std::string_view()
                                     : comma_separated_base64.substr(comma + 1);
        // Blank entries add nothing, so text of only commas and blanks gives an empty list, which
        // fetch_release takes as no signature required.
        if (entry.empty()) {
            continue;
        }
        // An entry that does not decode stays as an empty string. Dropping it could leave the list
        // empty and so turn the signature check off; kept, it matches no signature and the release
        // is refused.
        keys.push_back(signature::base64_decode(entry).value_or(std::string()));
    }
    return keys;
}

}  // namespace net
