// libcurl, loaded when the network is first used rather than when the program starts: installing
// from a package file never needs it, and it brings some twenty-five libraries of its own (TLS,
// Kerberos, LDAP, IDN, SSH) whose loading would otherwise cost every start.
#pragma once

#include <curl/curl.h>

namespace net::curl {

// The functions the client calls, with the types of libcurl's own declarations.
struct Library {
    decltype(&::curl_global_init) global_init = nullptr;
    decltype(&::curl_easy_init) easy_init = nullptr;
    decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&::curl_easy_setopt) easy_setopt = nullptr;
    decltype(&::curl_easy_perform) easy_perform = nullptr;
    decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&::curl_url) url = nullptr;
    decltype(&::curl_url_cleanup) url_cleanup = nullptr;
    decltype(&::curl_url_set) url_set = nullptr;
    decltype(&::curl_url_get) url_get = nullptr;
    decltype(&::curl_free) free = nullptr;
};

// The loaded library, with curl_global_init done, loaded by the first call (from any thread);
// nothing when it cannot be loaded or lacks a function, and then on every later call too.
const Library* library();

}  // namespace net::curl
