// The run loop: frames drawn as the pacer says, closing, and the end of the process.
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

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "ui/frame.hpp"
#include "ui/kit/accessible.hpp"
#include "ui/kit/fonts.hpp"
#include "ui/kit/record.hpp"
#include "ui/kit/widgets.hpp"
#include "window/internal/accessibility.hpp"
#include "window/internal/font_texture.hpp"
#include "window/internal/parts.hpp"
#include "window/pacer.hpp"
#include "window/window.hpp"
#include "words/words.hpp"

namespace window {

namespace {

using Clock = FramePacer::Clock;

// Behind the panels, as transparent as before; given as is, not premultiplied.
constexpr float kClearAlpha = 180 / 255.0f;
// Layout passes of one shown frame at most; a panel settles in two.
constexpr int kMostLayoutPasses = 3;

// A stop signal's number, set on the signal thread and taken by the loop.
std::atomic<int> stop_signal = 0;

#ifndef __GLIBC__
void malloc_trim(int) {}  // other allocators give memory back by themselves
#endif

// Draws the frame into the back buffer; presenting it is the loop's decision.
void render(GLFWwindow* window) {
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    const widgets::Rgb clear = widgets::palette().clear;
    glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, kClearAlpha);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

// Sleeps until input arrives or the wake time comes; with no wake time, until input arrives.
void wait_for_events(std::optional<Clock::time_point> wake) {
    if (!wake) {
        glfwWaitEvents();
        return;
    }
    const auto left = std::chrono::duration<double>(*wake - Clock::now()).count();
    if (left <= 0.0) {
        glfwPollEvents();
    } else {
        glfwWaitEventsTimeout(left);
    }
}

}  // namespace

void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

void fail(std::string error) {
    if (error.empty()) {
        error = "the window system reported no reason";
    }
    std::replace(error.begin(), error.end(), '\n', ' ');
    std::fprintf(stderr, "Error: %s\n", error.c_str());
    end_process(1);
}

void rehearse_first_frame(ImGuiContext* context, app::InstallerApp& app) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(kWidth), static_cast<float>(kHeight));
    fonts::refresh_atlas(context);  // built already unless no CJK font was found
    apply_appearance_change();      // the system's appearance, when it has answered already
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

void run(GLFWwindow* window, app::InstallerApp& app) {
    platform::on_stop_signal([](int signal_number) {
        stop_signal = signal_number;
        // An open folder dialog holds the loop's thread: it closes, so that the loop ends.
        platform::end_folder_dialogs();
        glfwPostEmptyEvent();
    });
    // A worker's release, running check or end of run is drawn on the next frame, not at the
    // next repaint.
    app.wake_on_message([] { glfwPostEmptyEvent(); });
    int exit_status = 0;
    ImGuiContext* context = ImGui::GetCurrentContext();
    FontTexture font_texture;
    FramePacer pacer;
    std::optional<Clock::time_point> wake = Clock::now();
    bool shown = false;
    bool trimmed = false;
    // The screen reader's view: started once the first frame is shown, so that the window's start
    // does not wait for the accessibility bus.
    std::unique_ptr<AccessibilityExport> accessibility;
    bool accessibility_tried = false;
    accessible::Tree shown_tree;
    widgets::Record record;
    for (;;) {
        wait_for_events(wake);
        if (apply_appearance_change()) {
            note_input();  // drawn again in the new colours
        }
        // Woken by the accessibility interface alone (no input, no action for the next frame,
        // nothing due): its work is done, and no frame is drawn for it.
        if (accessibility && accessibility->pump() && !input_pending() && stop_signal == 0 &&
            glfwWindowShouldClose(window) == GLFW_FALSE && (!wake || Clock::now() < *wake)) {
            continue;
        }
        bool close = false;
        if (const int signal_number = stop_signal.exchange(0); signal_number != 0) {
            exit_status = 128 + signal_number;
            close = true;
        }
        if (glfwWindowShouldClose(window) != GLFW_FALSE) {
            glfwSetWindowShouldClose(window, GLFW_FALSE);  // asked again while it stops
            close = true;
        }
        if ((close && app.request_close()) ||
            (app.closing() && app.phase() != app::Phase::Installing)) {
            end_process(exit_status);
        }
        if (close) {
            note_input();  // the stopping text is shown at once
        }
        pacer.begin_frame(take_input());

        fonts::set_pixel_density(context, pixels_per_point(window));
        font_texture.update(context);
        FramePacer::Frame frame;
        ui::FrameRequests requests;
        // A frame whose panels changed height is laid out again before it is shown: Dear ImGui
        // sizes a panel by the content of its previous frame.
        for (int pass = 0;; ++pass) {
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            use_points(window);
            ImGui::NewFrame();
            frame.repaint = app.drain();
            record.items.clear();
            const widgets::Recording recording(record);
            requests = ui::draw_frame(app);
            if (!requests.relayout || requests.close || pass == kMostLayoutPasses - 1) {
                break;
            }
            ImGui::EndFrame();
        }
        render(window);
        if (requests.close || (app.closing() && app.phase() != app::Phase::Installing)) {
            end_process(exit_status);
        }

        if (accessibility) {
            accessible::Tree tree =
                accessible::build_tree(record, words::kTitle, placement_of(window));
            accessibility->show(tree, accessible::diff(shown_tree, tree));
            shown_tree = std::move(tree);
        }

        frame.animating = requests.animate;
        frame.atlas_grew = font_texture.update(context);
        const FramePacer::Decision decision = pacer.end_frame(Clock::now(), frame);
        wake = decision.wake;
        if (decision.present) {
            if (!shown) {
                // Mapped just before its first complete frame is presented, so that nothing
                // else is ever seen in it.
                glfwShowWindow(window);
                shown = true;
            }
            glfwSwapBuffers(window);
            if (!accessibility && !accessibility_tried) {
                accessibility_tried = true;
                accessibility = start_accessibility(window);
                if (accessibility) {
                    // A folder dialog of another process blocks this thread; the screen reader
                    // is answered meanwhile.
                    platform::while_picking_folder([&accessibility] { accessibility->pump(); });
                    accessibility->pump();  // the bridge's registration goes out
                    note_input();           // and the next frame, at once, hands the tree over
                    wake = Clock::now();
                }
            }
        }
        if (!trimmed && shown && pacer.settled() && app.phase() != app::Phase::Loading) {
            // Start-up is over and the loop is about to sleep: what the font builds and the
            // first release query freed goes back to the system.
            malloc_trim(0);
            trimmed = true;
        }
    }
}

}  // namespace window
