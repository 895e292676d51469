// The folder dialog on Linux, from the module that holds it (folder_dialog_module.cpp), loaded on
// the first pick: the window starts without GTK.
#ifndef __APPLE__

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include "platform/platform.hpp"

namespace platform {
namespace {

constexpr const char* kModule = "korva-folder-dialog.so";

struct Module {
    char* (*pick)(const char*) = nullptr;
    void (*release)(char*) = nullptr;
};

std::filesystem::path program_folder() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    return length > 0
               ? std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)))
                     .parent_path()
               : std::filesystem::path();
}

// Next to the program, and nowhere else: no folder of the build machine or of the environment
// decides what code the program loads.
const Module& module() {
    static const Module loaded = [] {
        Module found;
        const auto path = program_folder() / kModule;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            found.pick =
                reinterpret_cast<char* (*)(const char*)>(::dlsym(handle, "korva_pick_folder"));
            found.release = reinterpret_cast<void (*)(char*)>(::dlsym(handle, "korva_free_folder"));
            if (found.pick == nullptr || found.release == nullptr) {
                found = {};
            }
        }
        return found;
    }();
    return loaded;
}

}  // namespace

// GTK's start-up clears DESKTOP_STARTUP_ID from the environment, and GTK starts on the first pick,
// while workers may be reading the environment (libcurl's proxy settings, the temporary folder);
// changing it under them is undefined. Clearing it here, before any thread starts, leaves GTK
// nothing to change. Nothing of ours uses the start-up notification it carries.
void prepare_folder_picker() {
    ::unsetenv("DESKTOP_STARTUP_ID");
}

std::optional<std::filesystem::path> pick_folder(const std::string& title) {
    const Module& dialog = module();
    if (dialog.pick == nullptr) {
        return std::nullopt;  // no dialog to show: as if cancelled
    }
    char* chosen = dialog.pick(title.c_str());
    if (chosen == nullptr) {
        return std::nullopt;
    }
    std::filesystem::path folder(chosen);
    dialog.release(chosen);
    return folder;
}

}  // namespace platform

#endif
