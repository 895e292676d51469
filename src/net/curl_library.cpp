// Loads libcurl once, on the first request, and takes its functions into one table.
#include "net/internal/curl_library.hpp"

#include <dlfcn.h>

namespace net::curl {
namespace {

// Where the library is looked for, in order: the copy shipped beside the program, then the
// system's.
#ifdef __APPLE__
constexpr const char* kNames[] = {"@rpath/libcurl.4.dylib", "/usr/lib/libcurl.4.dylib"};
#else
constexpr const char* kNames[] = {"libcurl.so.4"};
#endif

template <class Function>
bool take(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

const Library* load() {
    void* handle = nullptr;
    for (const char* name : kNames) {
        // Kept loaded for the rest of the process: libcurl's global state lives in it.
        handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            break;
        }
    }
    if (handle == nullptr) {
        return nullptr;
    }
    static Library library;
    const bool complete = take(handle, "curl_global_init", library.global_init) &&
                          take(handle, "curl_easy_init", library.easy_init) &&
                          take(handle, "curl_easy_cleanup", library.easy_cleanup) &&
                          take(handle, "curl_easy_setopt", library.easy_setopt) &&
                          take(handle, "curl_easy_perform", library.easy_perform) &&
                          take(handle, "curl_easy_getinfo", library.easy_getinfo) &&
                          take(handle, "curl_url", library.url) &&
                          take(handle, "curl_url_cleanup", library.url_cleanup) &&
                          take(handle, "curl_url_set", library.url_set) &&
                          take(handle, "curl_url_get", library.url_get) &&
                          take(handle, "curl_free", library.free);
    if (!complete) {
        return nullptr;
    }
    library.global_init(CURL_GLOBAL_DEFAULT);
    return &library;
}

}  // namespace

const Library* library() {
    static const Library* const loaded = load();
    return loaded;
}

}  // namespace net::curl
