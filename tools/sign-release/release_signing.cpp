/*
 * Loads or generates an Ed25519 key through OpenSSL and turns a document's bytes into a signature
 * header value. A key from a file, PEM text or the generator passes through one check that takes
 * ownership and refuses other key types, so the signing code can rely on Ed25519 sizes. The header
 * value joins an id derived from the public key with the base64 of the signature. Failures surface
 * as std::runtime_error.
 */
#include "release_signing.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace release_signing {
namespace {

EVP_PKEY* pkey(const std::shared_ptr<void>& key) {
    return static_cast<EVP_PKEY*>(key.get());
}

// Takes ownership of `key` even when it throws, so callers never free it. Null, which a failed PEM
// parse yields, is refused here too.
std::shared_ptr<void> owned(EVP_PKEY* key) {
    if (key == nullptr || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        throw std::runtime_error("not an Ed25519 private key");
    }
    return std::shared_ptr<void>(key, [](void* p) { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); });
}

}  // namespace

std::string base64(std::string_view bytes) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock appends: a 64-byte signature needs 4 * 22 + 1 = 89, and the resize below
    // leaves 88.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

SigningKey SigningKey::from_file(const std::filesystem::path& pem_file) {
    std::ifstream in(pem_file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // An empty file gets past this check and is refused by from_pem instead.
    if (!in) {
        throw std::runtime_error("cannot read the signing key " + pem_file.string());
    }
    try {
        return from_pem(text.str());
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(pem_file.string() + ": " + error.what());
    }
}

SigningKey SigningKey::from_pem(std::string_view pem) {
    // The BIO reads `pem` in place without copying it, so the text must outlive the parse.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) {
        throw std::runtime_error("out of memory");
    }
    return SigningKey(owned(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)));
}

SigningKey SigningKey::generate() {
    EVP_PKEY* key = nullptr;
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    return SigningKey(owned(key));
}

std::string SigningKey::public_key() const {
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(pkey(key_), reinterpret_cast<unsigned char*>(raw.data()),
                                    &length) != 1) {
        throw std::runtime_error("cannot read the public key");
    }
    raw.resize(length);
    return raw;
}

std::string SigningKey::public_key_base64() const {
    return base64(public_key());
}

std::string SigningKey::key_id() const {
    const std::string raw = public_key();
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(raw.data(), raw.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // The id is the first 8 of the digest's 32 bytes, high nibble first: a byte 0xa7 gives "a7",
    // 16 digits in all.
    for (int i = 0; i < 8; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0f];
    }
    return out;
}

std::string SigningKey::private_pem() const {
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // With no cipher given, the PEM text holds the private key unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), pkey(key_), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        throw std::runtime_error("cannot write the private key");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The BIO owns `data`, so the bytes are copied out before it is freed on return.
    return std::string(data, static_cast<std::size_t>(length));
}

std::string SigningKey::sign(std::string_view body) const {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // The digest argument stays null because Ed25519 hashes internally; it also needs the whole
    // body in a single call, not in pieces.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, pkey(key_)) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(body.data()), body.size()) != 1) {
        throw std::runtime_error("cannot sign");
    }
    signature.resize(length);
    return signature;
}

std::string SigningKey::header_value(std::string_view body) const {
    return "keyid=" + key_id() + ", sig=" + base64(sign(body));
}

}  // namespace release_signing
