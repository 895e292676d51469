// What passes between the window and its accessibility module: the module (the ATK objects, the
// AT-SPI bridge and GLib) is a shared object beside the program, loaded once the window's first
// frame is shown and only when there is a session bus, so that the window's start loads none of
// those libraries.
#pragma once

#include <cstdint>

namespace window {
class AccessibilityExport;
}

namespace window::atk {

// The window's side, called by the module.
struct Host {
    // From any thread: the run loop turns soon (GLib has work for the UI thread).
    void (*wake)();
    // On the UI thread, from a screen reader's request: the control takes the keyboard focus, or
    // is pressed, in the next frame, which follows as after input.
    void (*focus_control)(std::uint32_t control);
    void (*press_control)(std::uint32_t control);
};

// The module's file, in the program's folder, and the one function it exports: starts the bridge
// for a window whose host outlives it; nullptr when the bridge did not start.
inline constexpr const char* kModuleFile = "korva-accessibility.so";
inline constexpr const char* kStartFunction = "korva_start_accessibility";
using StartFunction = AccessibilityExport* (*)(const Host* host);

}  // namespace window::atk
