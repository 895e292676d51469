#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

// The publisher's side of a signed release document: an Ed25519 private key and the value of the
// Korva-Signature header it gives a body ("keyid=<16 hex digits>, sig=<base64>").
namespace release_signing {

class SigningKey {
  public:
    // Reads a PKCS#8 PEM Ed25519 private key (openssl genpkey -algorithm ed25519). Throws
    // std::runtime_error when the file cannot be read or holds no such key.
    static SigningKey from_file(const std::filesystem::path& pem_file);
    static SigningKey from_pem(std::string_view pem);
    // A fresh key, for tests and benchmarks.
    static SigningKey generate();

    // The raw 32-byte public key, and its base64 as the build's key list takes it.
    std::string public_key() const;
    std::string public_key_base64() const;
    // Lower-case hex of the first 8 bytes of the SHA-256 of the raw public key.
    std::string key_id() const;
    // The PKCS#8 PEM text of the private key.
    std::string private_pem() const;

    // The 64-byte Ed25519 signature of `body`.
    std::string sign(std::string_view body) const;
    // "keyid=<key_id>, sig=<base64 of sign(body)>".
    std::string header_value(std::string_view body) const;

  private:
    explicit SigningKey(std::shared_ptr<void> key) : key_(std::move(key)) {}
    std::shared_ptr<void> key_;  // an EVP_PKEY
};

std::string base64(std::string_view bytes);

}  // namespace release_signing
