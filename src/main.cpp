// The program entry: the one window, its run loop, and the end of the process.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "ui/frame.hpp"
#include "ui/kit/fonts.hpp"
#include "ui/kit/widgets.hpp"
#include "words/words.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 680;  // points
constexpr int kHeight = 560;
constexpr int kMinWidth = 560;
constexpr int kMinHeight = 460;
// Behind the panels; given as is, not premultiplied.
constexpr float kClear[4] = {12 / 255.0f, 12 / 255.0f, 12 / 255.0f, 180 / 255.0f};
// A spinner's next frame.
constexpr std::chrono::milliseconds kAnimationFrame{16};
// Frames run after any input before the loop sleeps again, so that hover and press states,
// which Dear ImGui derives from one frame to the next, reach their final look.
constexpr int kSettleFrames = 3;
// The window stays hidden until a frame is complete: Dear ImGui leaves panels that size
// themselves out of their first frame, and characters new to the font atlas come a frame late.
// It is shown after this many frames at the latest.
constexpr int kMostHiddenFrames = 5;

std::string last_glfw_error;
bool input_seen = false;

void on_glfw_error(int /*code*/, const char* description) {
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
void on_key(GLFWwindow*, int, int, int, int) {
    input_seen = true;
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

// Window coordinates per point. macOS measures windows in points already; other systems measure
// them in pixels, and GLFW_SCALE_TO_MONITOR has sized the window by the monitor's content scale.
float coordinates_per_point(GLFWwindow* window) {
#ifdef __APPLE__
    (void)window;
    return 1.0f;
#else
    float x = 1.0f;
    float y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x > 0.0f ? x : 1.0f;
#endif
}

// Framebuffer pixels per point: 2 on a Retina display, the monitor's content scale elsewhere.
float pixels_per_point(GLFWwindow* window) {
    int width = 0;
    int height = 0;
    int pixels_wide = 0;
    int pixels_high = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwGetFramebufferSize(window, &pixels_wide, &pixels_high);
    if (width <= 0 || pixels_wide <= 0) {
        return 0.0f;  // minimised: nothing to measure, the fonts keep their density
    }
    return static_cast<float>(pixels_wide) * coordinates_per_point(window) /
           static_cast<float>(width);
}

// The minimum size in window coordinates, which follow the monitor's scale outside macOS.
void set_minimum_size(GLFWwindow* window) {
    const float scale = coordinates_per_point(window);
    glfwSetWindowSizeLimits(window, static_cast<int>(kMinWidth * scale + 0.5f),
                            static_cast<int>(kMinHeight * scale + 0.5f), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
}

void on_content_scale(GLFWwindow* window, float, float) {
    set_minimum_size(window);
    input_seen = true;
}

// Closing the window ends the process at once: workers may still be running, and they must be
// cut off rather than raced by the destruction of static objects they may still use.
[[noreturn]] void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

[[noreturn]] void fail(std::string error) {
    if (error.empty()) {
        error = "the window system reported no reason";
    }
    std::replace(error.begin(), error.end(), '\n', ' ');
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    end_process(1);
}

// Makes Dear ImGui lay out in points whatever the window system measures in.
void use_points(GLFWwindow* window) {
    const float scale = coordinates_per_point(window);
    if (scale == 1.0f) {
        return;
    }
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(io.DisplaySize.x / scale, io.DisplaySize.y / scale);
    io.DisplayFramebufferScale =
        ImVec2(io.DisplayFramebufferScale.x * scale, io.DisplayFramebufferScale.y * scale);
    if (ImGui::IsMousePosValid(&io.MousePos)) {
        io.MousePos = ImVec2(io.MousePos.x / scale, io.MousePos.y / scale);
    }
}

GLFWwindow* open_window() {
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() == GLFW_FALSE) {
        fail(last_glfw_error);
    }
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // until its first complete frame
#ifdef __APPLE__
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
#else
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
#endif
    GLFWwindow* window =
        glfwCreateWindow(kWidth, kHeight, std::string(words::kTitle).c_str(), nullptr, nullptr);
    if (window == nullptr) {
        fail(last_glfw_error);
    }
    set_minimum_size(window);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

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

void start_renderer(GLFWwindow* window) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is kept between runs
    io.LogFilename = nullptr;
    widgets::apply_theme();
    if (!ImGui_ImplGlfw_InitForOpenGL(window, true)) {
        fail("the window system backend could not be started");
    }
#ifdef __APPLE__
    const char* glsl = "#version 150";
#else
    const char* glsl = "#version 130";
#endif
    if (!ImGui_ImplOpenGL3_Init(glsl)) {
        fail("the OpenGL renderer could not be started");
    }
}

void draw(GLFWwindow* window) {
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

// Brings the font texture up to date when the atlas had to grow; true when it did.
bool reload_fonts(ImGuiContext* context) {
    if (!fonts::refresh_atlas(context)) {
        return false;
    }
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    ImGui_ImplOpenGL3_CreateFontsTexture();
    return true;
}

// Sleeps until input arrives or the next frame is due; with nothing due, until input arrives.
void wait_for_events(std::optional<Clock::time_point> due, bool settling) {
    if (settling) {
        glfwPollEvents();
        return;
    }
    if (!due) {
        glfwWaitEvents();
        return;
    }
    const auto left = std::chrono::duration<double>(*due - Clock::now()).count();
    if (left <= 0.0) {
        glfwPollEvents();
    } else {
        glfwWaitEventsTimeout(left);
    }
}

[[noreturn]] void run(GLFWwindow* window, InstallerApp& app) {
    ImGuiContext* context = ImGui::GetCurrentContext();
    std::optional<Clock::time_point> due = Clock::now();
    int settle = kSettleFrames;  // the first frames settle like frames after input
    int frames = 0;
    bool shown = false;
    for (;;) {
        wait_for_events(due, settle > 0);
        if (glfwWindowShouldClose(window) != GLFW_FALSE) {
            end_process(0);
        }
        if (std::exchange(input_seen, false)) {
            settle = kSettleFrames;
        } else if (settle > 0) {
            --settle;
        }

        fonts::set_pixel_density(context, pixels_per_point(window));
        reload_fonts(context);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        use_points(window);
        ImGui::NewFrame();
        const std::optional<std::chrono::milliseconds> repaint = app.drain();
        const ui::FrameRequests requests = ui::draw_frame(app);
        draw(window);
        if (requests.close) {
            end_process(0);
        }

        const auto now = Clock::now();
        due.reset();
        if (repaint) {
            due = now + *repaint;
        }
        if (requests.animate) {
            due = std::min(due.value_or(Clock::time_point::max()), now + kAnimationFrame);
        }
        // Texts drawn in this frame may have brought characters the font atlas lacks; the frame
        // that draws them properly must come without waiting for input.
        const bool atlas_grew = reload_fonts(context);
        if (atlas_grew) {
            due = now;
        }
        ++frames;
        if (!shown && ((frames >= 2 && !atlas_grew) || frames >= kMostHiddenFrames)) {
            glfwShowWindow(window);
            shown = true;
        }
    }
}

}  // namespace

int main() {
    GLFWwindow* window = open_window();
    start_renderer(window);
    fonts::install_cjk_font(ImGui::GetCurrentContext());
    platform::prepare_folder_picker();  // before the first worker starts
    Environment env = Environment::real();
    env.pick_folder = platform::pick_folder;
    std::unique_ptr<InstallerApp> app = InstallerApp::create(std::move(env));
    run(window, *app);
}
