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
    std::optional<FolderPickerProblem> problem;  // why there is no dialog
};

// The program's folder as a whole path; nothing when the system cannot say.
std::optional<std::filesystem::path> program_folder() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
        return std::nullopt;
    }
    std::filesystem::path program(std::string(buffer.data(), static_cast<std::size_t>(length)));
    if (!program.is_absolute()) {
        return std::nullopt;
    }
    return program.parent_path();
}

// Next to the program, and nowhere else: no folder of the build machine or of the environment
// decides what code the program loads. A name without a folder would make dlopen search the
// library path, so without the program's folder there is no dialog.
const Module& module() {
    static const Module loaded = [] {
        Module found;
        const auto folder = program_folder();
        if (!folder) {
            found.problem = FolderPickerProblem{};
            return found;
        }
        const auto path = *folder / kModule;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle != nullptr) {
            found.pick =
                reinterpret_cast<char* (*)(const char*)>(::dlsym(handle, "korva_pick_folder"));
            found.release = reinterpret_cast<void (*)(char*)>(::dlsym(handle, "korva_free_folder"));
        }
        if (found.pick == nullptr || found.release == nullptr) {
            const char* error = ::dlerror();
            found = {};
            found.problem = FolderPickerProblem{path, error != nullptr ? error : ""};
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

std::optional<FolderPickerProblem> folder_picker_problem() {
    return module().problem;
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
