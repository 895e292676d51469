// The window's opening and its input callbacks.
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <string>

#include "ui/kit/widgets.hpp"
#include "ui/kit/window_icon.hpp"
#include "window/internal/parts.hpp"
#include "window/window.hpp"
#include "words/words.hpp"

namespace window {

namespace {

// Opens the GLFW window, prepares the Dear ImGui context and notes that input came. The callbacks
// raise one flag, input_seen, which note_input raises too and take_input clears; key presses also
// go on to the widgets. The flag is a plain bool without a lock, so it belongs to the thread that
// runs the loop. GLFW's error text is kept in last_glfw_error, for open to pass to fail.
std::string last_glfw_error;
bool input_seen = false;

void on_glfw_error(int /*code*/, const char* description) {
    // Copied, because GLFW's string does not outlive the callback for certain. An empty text makes
    // fail print its own wording.
    last_glfw_error = description != nullptr ? description : "";
}

// Installed before the Dear ImGui backend, which calls them before handling the event itself.
void on_cursor_pos(GLFWwindow*, double, double) {
    input_seen = true;
}
void on_mouse_button(GLFWwindow*, int, int, int) {
    input_seen = true;
}
void on_scroll(GLFWwindow*, double, double) {
    input_seen = true;
}
void on_key(GLFWwindow*, int key, int, int action, int mods) {
    input_seen = true;
    // A release has raised the flag already and goes no further; the repeats of a held key count
    // as presses.
    if (action != GLFW_PRESS && action != GLFW_REPEAT) {
        return;
    }
    const bool shift = (mods & GLFW_MOD_SHIFT) != 0;
    switch (key) {
        case GLFW_KEY_TAB:
            widgets::press_key(widgets::Key::Tab, shift);
            break;
        case GLFW_KEY_SPACE:
            widgets::press_key(widgets::Key::Space, shift);
            break;
        case GLFW_KEY_ENTER:
        case GLFW_KEY_KP_ENTER:
            widgets::press_key(widgets::Key::Return, shift);
            break;
        case GLFW_KEY_ESCAPE:
            widgets::press_key(widgets::Key::Escape, shift);
            break;
        default:
            break;
    }
}
void on_char(GLFWwindow*, unsigned int) {
    input_seen = true;
}
void on_focus(GLFWwindow*, int) {
    input_seen = true;
}
void on_cursor_enter(GLFWwindow*, int) {
    input_seen = true;
}
void on_change(GLFWwindow*) {
    input_seen = true;
}
void on_size(GLFWwindow*, int, int) {
    input_seen = true;
}
void on_content_scale(GLFWwindow* window, float, float) {
    // The minimum is in window coordinates, which can change with the scale, so it is set anew.
    set_minimum_size(window);
    input_seen = true;
}

}  // namespace

// Reads and clears: ten events between two frames give one true, and a second call straight after
// gives false.
bool take_input() {
    const bool seen = input_seen;
    input_seen = false;
    return seen;
}

void note_input() {
    input_seen = true;
}

// Leaves the flag up, so the loop can decide whether to skip a frame without taking the input from
// the next one.
bool input_pending() {
    return input_seen;
}

ImGuiContext* start_context() {
    IMGUI_CHECKVERSION();
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is kept between runs
    io.LogFilename = nullptr;
    widgets::apply_theme();  // dark until the system says otherwise
    follow_appearance();
    return context;
}

// Does not return null: a failure ends the process through fail.
GLFWwindow* open() {
#ifdef __APPLE__
    // The application menu and the Dock take the process name when there is no bundle name.
    setprogname(std::string(words::kTitle).c_str());
#endif
    // Set before glfwInit, so that a failure there has a text to report.
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() == GLFW_FALSE) {
        fail(last_glfw_error);
    }
    appearance_events_ready();
    // Hints come after glfwInit, which resets them, and before the window is created, which reads
    // them.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // until its first complete frame
    // The application name, for the window system's lists and docks: WM_CLASS on X11.
    const std::string name(words::kTitle);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, name.c_str());
#ifdef __APPLE__
    // macOS gives contexts of this version only as forward-compatible core profiles. OpenGL 3.2
    // matches the "#version 150" shaders start_renderer asks for.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
#else
    // OpenGL 3.0 matches "#version 130" in start_renderer.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
#endif
    GLFWwindow* window =
        glfwCreateWindow(kWidth, kHeight, std::string(words::kTitle).c_str(), nullptr, nullptr);
    if (window == nullptr) {
        fail(last_glfw_error);
    }
    widgets::set_window_icon(window);  // the title bar, the task switcher and the dock
    set_minimum_size(window);
    // The swap interval applies to the current context, and the renderer started later needs one
    // too.
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    // GLFW keeps one callback per event. Set after the backend, these would replace its own
    // instead of being called from them.
    glfwSetCursorPosCallback(window, on_cursor_pos);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorEnterCallback(window, on_cursor_enter);
    glfwSetWindowRefreshCallback(window, on_change);
    glfwSetFramebufferSizeCallback(window, on_size);
    glfwSetWindowContentScaleCallback(window, on_content_scale);
    return window;
}

}  // namespace window
