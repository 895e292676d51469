// Loads libcrypto once and takes the functions the signature check calls into one table.
#include "base/crypto_library.hpp"

#include "base/dynamic_library.hpp"

namespace crypto {
namespace {

// Where the library is looked for, in order. macOS's own libcrypto is not OpenSSL's and may not
// be loaded by programs: only the copy shipped beside the program will do.
#ifdef __APPLE__
constexpr const char* kNames[] = {"@rpath/libcrypto.3.dylib"};
#else
constexpr const char* kNames[] = {"libcrypto.so.3"};
#endif

const Library* load() {
    void* handle = dynamic_library::open_first(kNames);
    if (handle == nullptr) {
        return nullptr;
    }
    static Library library;
    const bool complete =
        dynamic_library::take(handle, "EVP_PKEY_new_raw_public_key",
                              library.pkey_new_raw_public_key) &&
        dynamic_library::take(handle, "EVP_PKEY_free", library.pkey_free) &&
        dynamic_library::take(handle, "EVP_MD_CTX_new", library.md_ctx_new) &&
        dynamic_library::take(handle, "EVP_MD_CTX_free", library.md_ctx_free) &&
        dynamic_library::take(handle, "EVP_DigestVerifyInit", library.digest_verify_init) &&
        dynamic_library::take(handle, "EVP_DigestVerify", library.digest_verify);
    return complete ? &library : nullptr;
}

}  // namespace

const Library* library() {
    static const Library* const loaded = load();
    return loaded;
}

}  // namespace crypto
