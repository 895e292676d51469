// The one GLFW window: its opening, its input callbacks, the point/pixel scale, the font texture,
// the run loop and the end of the process.
#pragma once

#include <chrono>
#include <optional>
#include <string>

struct GLFWwindow;
struct ImGuiContext;
namespace app {
class InstallerApp;
}

namespace window {

// The window's size in points when it opens.
inline constexpr int kWidth = 680;
inline constexpr int kHeight = 560;

// Makes Dear ImGui's context and theme; the fonts and the application can be made before the
// window exists.
ImGuiContext* start_context();
// Opens the window hidden (it is shown with its first complete frame), with its callbacks.
GLFWwindow* open();
// Starts Dear ImGui's GLFW and OpenGL backends on the window.
void start_renderer(GLFWwindow* window);

// Lays the first view out once before the window exists, on the thread that made the fonts: the
// atlas is then built with the characters that view shows, and Dear ImGui's panels know their
// sizes, so the window's first frame is complete and no glyph is rasterised twice at start.
void rehearse_first_frame(ImGuiContext* context, app::InstallerApp& app);

// Runs frames until the window closes, then ends the process. From here a stop signal is one more
// way to close the window: an install run rolls back first, and the process ends with the
// signal's usual status.
[[noreturn]] void run(GLFWwindow* window, app::InstallerApp& app);

// The process ends without running static destructors: a release worker may still be running, and
// it must be cut off rather than raced by the destruction of objects it may still use. An install
// run never is: closing waits for it to roll back.
[[noreturn]] void end_process(int status);
// Ends a failed start with its reason on the standard error.
[[noreturn]] void fail(std::string error);

}  // namespace window
