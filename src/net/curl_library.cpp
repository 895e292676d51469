// Loads libcurl once, on the first request, and takes its functions into one table.
#include "net/internal/curl_library.hpp"

#include "base/dynamic_library.hpp"

namespace net::curl {
namespace {

// Where the library is looked for, in order: the copy shipped beside the program, then the
// system's.
#ifdef __APPLE__
constexpr const char* kNames[] = {"@rpath/libcurl.4.dylib", "/usr/lib/libcurl.4.dylib"};
#else
constexpr const char* kNames[] = {"libcurl.so.4"};
#endif

const Library* load() {
    void* handle = dynamic_library::open_first(kNames);
    if (handle == nullptr) {
        return nullptr;
    }
    static Library library;
    const bool complete =
        dynamic_library::take(handle, "curl_global_init", library.global_init) &&
        dynamic_library::take(handle, "curl_easy_init", library.easy_init) &&
        dynamic_library::take(handle, "curl_easy_cleanup", library.easy_cleanup) &&
        dynamic_library::take(handle, "curl_easy_setopt", library.easy_setopt) &&
        dynamic_library::take(handle, "curl_easy_perform", library.easy_perform) &&
        dynamic_library::take(handle, "curl_easy_getinfo", library.easy_getinfo) &&
        dynamic_library::take(handle, "curl_url", library.url) &&
        dynamic_library::take(handle, "curl_url_cleanup", library.url_cleanup) &&
        dynamic_library::take(handle, "curl_url_set", library.url_set) &&
        dynamic_library::take(handle, "curl_url_get", library.url_get) &&
        dynamic_library::take(handle, "curl_free", library.free);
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
