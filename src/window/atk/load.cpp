// The window's side of the accessibility module: loaded once the window's first frame is shown,
// and only with a session bus to reach the accessibility bus through, so that the window's start
// loads neither ATK nor GLib nor D-Bus, and a window without a bus never does.
#include <GLFW/glfw3.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/platform.hpp"
#include "ui/kit/widgets.hpp"
#include "window/atk/host.hpp"
#include "window/internal/accessibility.hpp"
#include "window/internal/parts.hpp"

namespace window {

namespace {

// A session bus to reach the accessibility bus through. Without one the bridge would complain on
// the standard error before giving up; the window runs on without it.
bool session_bus_known() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    return runtime != nullptr && *runtime != '\0' &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", error);
}

void wake() {
    glfwPostEmptyEvent();
}
void focus_control(std::uint32_t control) {
    widgets::focus_control(control);
    note_input();
}
void press_control(std::uint32_t control) {
    widgets::press_control(control);
    note_input();
}

constexpr atk::Host kHost{wake, focus_control, press_control};

}  // namespace

std::unique_ptr<AccessibilityExport> start_accessibility(GLFWwindow*) {
    const char* off = std::getenv("NO_AT_BRIDGE");
    if ((off != nullptr && std::string_view(off) == "1") || !session_bus_known()) {
        return nullptr;
    }
    // Beside the program, and nowhere else, as the folder dialog.
    const auto folder = platform::program_folder();
    if (!folder) {
        return nullptr;
    }
    // Loaded for the life of the process: the bridge's objects and its thread live in it.
    void* module = ::dlopen((*folder / atk::kModuleFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        return nullptr;
    }
    const auto start = reinterpret_cast<atk::StartFunction>(::dlsym(module, atk::kStartFunction));
    if (start == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<AccessibilityExport>(start(&kHost));
}

}  // namespace window
