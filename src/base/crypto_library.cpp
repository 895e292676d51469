// Loads libcrypto once and takes the functions the signature check calls into one table.
#include "base/crypto_library.hpp"

#include <dlfcn.h>

namespace crypto {
namespace {

// Where the library is looked for, in order. macOS's own libcrypto is not OpenSSL's and may not
// be loaded by programs: only the copy shipped beside the program will do.
#ifdef __APPLE__
constexpr const char* kNames[] = {"@rpath/libcrypto.3.dylib"};
#else
constexpr const char* kNames[] = {"libcrypto.so.3"};
#endif

template <class Function>
bool take(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

const Library* load() {
    void* handle = nullptr;
    for (const char* name : kNames) {
        // Kept loaded for the rest of the process, as libcurl's TLS shares it.
        handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            break;
        }
    }
    if (handle == nullptr) {
        return nullptr;
    }
    static Library library;
    const bool complete =
        take(handle, "EVP_PKEY_new_raw_public_key", library.pkey_new_raw_public_key) &&
        take(handle, "EVP_PKEY_free", library.pkey_free) &&
        take(handle, "EVP_MD_CTX_new", library.md_ctx_new) &&
        take(handle, "EVP_MD_CTX_free", library.md_ctx_free) &&
        take(handle, "EVP_DigestVerifyInit", library.digest_verify_init) &&
        take(handle, "EVP_DigestVerify", library.digest_verify);
    return complete ? &library : nullptr;
}

}  // namespace

const Library* library() {
    static const Library* const loaded = load();
    return loaded;
}

}  // namespace crypto
