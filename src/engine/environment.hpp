// What the engine reaches outside the program: the release service, the folders detection
// looks in, the running check, the temporary folder and the window's own services.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "detect/detect.hpp"
#include "net/api.hpp"
#include "platform/platform.hpp"

namespace engine {

// Everything the application reaches outside itself. The program builds the real one in one place
// (Environment::real, with the build-time configuration, and the window's folder dialog); tests
// build their own.
struct Environment {
    net::Endpoint endpoint;
    detect::Roots roots;
    // Empty: the running check reads the process table; otherwise it asks this program, which
    // answers like `pgrep -x SketchUp` (tests stand one in).
    std::filesystem::path pgrep;
    std::filesystem::path temp_root;  // the system's temporary folder
    // Empty: the release query runs in this process. Otherwise this program runs it in a process
    // of its own (the window's, korva-release-query beside it), so that the network's libraries
    // load there and not here; when it cannot be started, the query runs here after all.
    std::filesystem::path release_query_program;
    std::function<std::optional<std::filesystem::path>(const std::string& title)> pick_folder;
    // Why the folder dialog cannot be shown; nothing (or no function) when it can.
    std::function<std::optional<platform::FolderPickerProblem>()> folder_picker_problem;
    std::function<void(const std::string& target)> open;
    std::string help_url;

    static Environment real();
};

}  // namespace engine
