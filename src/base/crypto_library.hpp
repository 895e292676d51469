// OpenSSL's libcrypto, loaded when it is first needed rather than when the program starts: its
// relocations and fresh pages cost a start about 2 ms, as much as writing a plug-in-sized
// package. A program that knows it will need it soon loads it on a thread of its own meanwhile.
#pragma once

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "base/crypto_loading.hpp"

namespace crypto {

// The functions the digest and the release signature call, with libcrypto's own types. The
// plain SHA256_* routines run the same code as the EVP digest (the CPU's SHA extensions where
// there are any) without the library context EVP sets up on its first use.
struct Library {
    decltype(&::SHA256_Init) sha256_init = nullptr;
    decltype(&::SHA256_Update) sha256_update = nullptr;
    decltype(&::SHA256_Final) sha256_final = nullptr;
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
