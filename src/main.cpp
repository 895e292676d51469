// The program entry: the one window, its run loop, and the end of the process.
#include <GLFW/glfw3.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "ui/frame.hpp"
#include "ui/kit/fonts.hpp"
#include "ui/kit/widgets.hpp"
#include "ui/kit/window_icon.hpp"
#include "words/words.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 680;  // points
constexpr int kHeight = 560;
constexpr int kMinWidth = 560;
constexpr int kMinHeight = 460;
// Behind the panels; given as is, not premultiplied.
constexpr float kClear[4] = {12 / 255.0f, 12 / 255.0f, 12 / 255.0f, 180 / 255.0f};
// A spinner's next frame: 20 frames a second turn it smoothly enough at a third of the cost of 60.
constexpr std::chrono::milliseconds kAnimationFrame{50};
// Frames run after any input before the loop sleeps again, so that hover and press states,
// which Dear ImGui derives from one frame to the next, reach their final look.
constexpr int kSettleFrames = 3;
// A frame that drew characters new to the font atlas lacks their glyphs and is drawn again
// rather than presented; this many such frames in a row at most. Start-up lays the first view
// out before the window exists, so its first frame is complete.
constexpr int kMostUnpresentedFrames = 5;
// Layout passes of one shown frame at most; a panel settles in two.
constexpr int kMostLayoutPasses = 3;
// While the window opens, how often start-up looks whether the release has come.
constexpr std::chrono::milliseconds kStartPoll{2};

std::string last_glfw_error;
bool input_seen = false;
// A stop signal's number, set on the signal thread and taken by the loop.
std::atomic<int> stop_signal = 0;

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
void on_key(GLFWwindow*, int key, int, int action, int mods) {
    input_seen = true;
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

#ifndef __GLIBC__
void malloc_trim(int) {}  // other allocators give memory back by themselves
#endif

// The process ends without running static destructors: a release worker may still be running, and
// it must be cut off rather than raced by the destruction of objects it may still use. An install
// run never is: closing waits for it to roll back.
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
#ifdef __APPLE__
    // The application menu and the Dock take the process name when there is no bundle name.
    setprogname(std::string(words::kTitle).c_str());
#endif
    glfwSetErrorCallback(on_glfw_error);
    if (glfwInit() == GLFW_FALSE) {
        fail(last_glfw_error);
    }
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_COCOA_RETINA_FRAMEBUFFER, GLFW_TRUE);
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);  // until its first complete frame
    // The application name, for the window system's lists and docks: WM_CLASS on X11.
    const std::string name(words::kTitle);
    glfwWindowHintString(GLFW_X11_CLASS_NAME, name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, name.c_str());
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
    widgets::set_window_icon(window);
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

// The toolkit's context; its fonts and the application can be made before the window exists.
void start_context() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing is kept between runs
    io.LogFilename = nullptr;
    widgets::apply_theme();
}

// Lays the first view out once before the window exists, on the thread that made the fonts: the
// atlas is then built with the characters that view shows, and Dear ImGui's panels know their
// sizes, so the window's first frame is complete and no glyph is rasterised twice at start.
void rehearse_first_frame(ImGuiContext* context, InstallerApp& app) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(kWidth), static_cast<float>(kHeight));
    fonts::refresh_atlas(context);  // built already unless no CJK font was found
    app.drain();                    // a release that came while starting is shown at once
    for (int pass = 0; pass < kMostLayoutPasses; ++pass) {
        ImGui::NewFrame();
        const ui::FrameRequests requests = ui::draw_frame(app);
        ImGui::EndFrame();
        if (!requests.relayout) {
            break;
        }
    }
    fonts::refresh_atlas(context);
}

void start_renderer(GLFWwindow* window) {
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

// Draws the frame into the back buffer; presenting it is the loop's decision.
void render(GLFWwindow* window) {
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(kClear[0], kClear[1], kClear[2], kClear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

// Brings the font texture up to date when the atlas had to grow; true when it did. The first
// call makes the renderer's objects, the font texture among them, from the atlas as it is then:
// start-up builds the atlas with the first view's characters, so the texture is made once.
bool reload_fonts(ImGuiContext* context) {
    static bool renderer_ready = false;
    const bool rebuilt = fonts::refresh_atlas(context);
    if (!renderer_ready) {
        ImGui_ImplOpenGL3_CreateDeviceObjects();
        renderer_ready = true;
    } else if (rebuilt) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    } else {
        return false;
    }
    // The texture holds the glyphs now; the atlas's own copies of the pixels are not needed
    // until it is built again.
    ImGui::GetIO().Fonts->ClearTexData();
    return rebuilt;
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
    // From here a stop signal is one more way to close the window: an install run rolls back
    // first, and the process ends with the signal's usual status.
    platform::on_stop_signal([](int signal_number) {
        stop_signal = signal_number;
        glfwPostEmptyEvent();
    });
    int exit_status = 0;
    ImGuiContext* context = ImGui::GetCurrentContext();
    std::optional<Clock::time_point> due = Clock::now();
    int settle = kSettleFrames;  // the first frames settle like frames after input
    int unpresented = 0;         // frames in a row drawn without their glyphs
    bool shown = false;
    bool trimmed = false;
    for (;;) {
        wait_for_events(due, settle > 0);
        bool close = false;
        if (const int signal_number = stop_signal.exchange(0); signal_number != 0) {
            exit_status = 128 + signal_number;
            close = true;
        }
        if (glfwWindowShouldClose(window) != GLFW_FALSE) {
            glfwSetWindowShouldClose(window, GLFW_FALSE);  // asked again while it stops
            close = true;
        }
        if ((close && app.request_close()) || (app.closing() && app.phase != Phase::Installing)) {
            end_process(exit_status);
        }
        if (close) {
            input_seen = true;  // the stopping text is shown at once
        }
        if (std::exchange(input_seen, false)) {
            settle = kSettleFrames;
        } else if (settle > 0) {
            --settle;
        }

        fonts::set_pixel_density(context, pixels_per_point(window));
        reload_fonts(context);
        std::optional<std::chrono::milliseconds> repaint;
        ui::FrameRequests requests;
        // A frame whose panels changed height is laid out again before it is shown: Dear ImGui
        // sizes a panel by the content of its previous frame.
        for (int pass = 0;; ++pass) {
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            use_points(window);
            ImGui::NewFrame();
            repaint = app.drain();
            requests = ui::draw_frame(app);
            if (!requests.relayout || requests.close || pass == kMostLayoutPasses - 1) {
                break;
            }
            ImGui::EndFrame();
        }
        render(window);
        if (requests.close || (app.closing() && app.phase != Phase::Installing)) {
            end_process(exit_status);
        }

        const auto now = Clock::now();
        due.reset();
        if (repaint) {
            due = now + *repaint;
        }
        if (requests.animate) {
            due = std::min(due.value_or(Clock::time_point::max()), now + kAnimationFrame);
        }
        // Texts drawn in this frame may have brought characters the font atlas lacks: such a
        // frame is not presented, and the one that draws them comes without waiting for input.
        const bool atlas_grew = reload_fonts(context);
        if (atlas_grew && ++unpresented < kMostUnpresentedFrames) {
            due = now;
        } else {
            unpresented = 0;
            if (!shown) {
                // Mapped just before its first complete frame is presented, so that nothing
                // else is ever seen in it.
                glfwShowWindow(window);
                shown = true;
            }
            glfwSwapBuffers(window);
        }
        if (!trimmed && shown && settle == 0 && app.phase != Phase::Loading) {
            // Start-up is over and the loop is about to sleep: what the font builds and the
            // first release query freed goes back to the system.
            malloc_trim(0);
            trimmed = true;
        }
    }
}

}  // namespace

int main() {
#ifdef __GLIBC__
    // One allocator arena for every thread: the window's workers are few and short-lived, and
    // what they free is reused by the others instead of staying in arenas of their own (less
    // resident memory when ready, and a lower peak).
    mallopt(M_ARENA_MAX, 1);
#endif
    platform::catch_stop_signals();     // before any other thread starts
    platform::prepare_folder_picker();  // likewise
    start_context();
    ImGuiContext* context = ImGui::GetCurrentContext();
    std::unique_ptr<InstallerApp> app;
    const auto make_app = [&] {
        fonts::install_cjk_font(context);
        Environment env = Environment::real();
        env.pick_folder = platform::pick_folder;
        env.folder_picker_problem = platform::folder_picker_problem;
        app = InstallerApp::create(std::move(env));
    };
    // The fonts and the application (release query, SketchUp scan, running check) are made while
    // the window system and the GPU renderer start, which takes the longest; the window thread
    // takes both over before it touches either.
    std::atomic<bool> window_open = false;
    const auto make_all = [&] {
        make_app();
        rehearse_first_frame(context, *app);
        // A release that arrives while the window is still opening is rehearsed too, so that the
        // window's first frame shows it complete rather than a frame late.
        while (!window_open.load() && app->phase == Phase::Loading) {
            if (app->rx.pending()) {
                rehearse_first_frame(context, *app);
                break;
            }
            std::this_thread::sleep_for(kStartPoll);
        }
    };
    // An exception leaving the start-up thread would abort the program; it ends it as a failed
    // start instead.
    std::optional<std::string> start_failure;
    std::thread making;
    try {
        making = std::thread([&] {
            try {
                make_all();
            } catch (const std::exception& error) {
                start_failure = error.what();
            }
        });
    } catch (const std::system_error&) {
        make_app();
        rehearse_first_frame(context, *app);
    }
    GLFWwindow* window = open_window();
    window_open = true;
    if (making.joinable()) {
        making.join();
    }
    if (start_failure) {
        fail(*start_failure);
    }
    start_renderer(window);
    run(window, *app);
}
