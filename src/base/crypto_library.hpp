// OpenSSL's libcrypto for the release signature, loaded when it is first needed rather than when
// the program starts: loading it costs about 3 ms of relocations and fresh pages, as much as
// writing a plug-in-sized package, and only an answer of the release service needs it (whose
// libcurl brings the same library for its TLS anyway).
#pragma once

#include <openssl/evp.h>

namespace crypto {

// The functions the signature check calls, with libcrypto's own types.
struct Library {
    decltype(&::EVP_PKEY_new_raw_public_key) pkey_new_raw_public_key = nullptr;
    decltype(&::EVP_PKEY_free) pkey_free = nullptr;
    decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&::EVP_DigestVerifyInit) digest_verify_init = nullptr;
    decltype(&::EVP_DigestVerify) digest_verify = nullptr;
};

// The loaded library, loaded by the first call (from any thread; a second caller waits for the
// first); nothing when it cannot be loaded or lacks a function, and then on every later call too.
const Library* library();

}  // namespace crypto
