// The entry of the folder dialog module on Linux: GTK and the eighty libraries under it are
// loaded only when a folder is picked, not at every start of the window.
#ifndef __APPLE__

#include <cstdlib>
#include <cstring>

#include "platform/platform.hpp"

// The chosen folder as a string the caller frees with korva_free_folder; nullptr when cancelled.
extern "C" __attribute__((visibility("default"))) char* korva_pick_folder(const char* title) {
    const auto chosen = platform::pick_folder(title);
    return chosen ? strdup(chosen->c_str()) : nullptr;
}

extern "C" __attribute__((visibility("default"))) void korva_free_folder(char* folder) {
    std::free(folder);
}

#endif
