// Libraries loaded when first needed rather than when the program starts, and their functions
// taken by name into tables of the callers' own.
#pragma once

#include <dlfcn.h>

#include <span>

namespace dynamic_library {

// The first of `names` that loads, in order; nothing when none does. It stays loaded for the rest
// of the process: the library's global state lives in it.
inline void* open_first(std::span<const char* const> names) {
    for (const char* name : names) {
        if (void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL); handle != nullptr) {
            return handle;
        }
    }
    return nullptr;
}

// Takes the function `name` from the library into `function`; false when the library lacks it.
template <class Function>
bool take(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(::dlsym(handle, name));
    return function != nullptr;
}

}  // namespace dynamic_library
