// The program entry: wires the window, the fonts and the application together.
#include <condition_variable>
#include <csignal>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/app.hpp"
#include "platform/platform.hpp"
#include "ui/kit/fonts.hpp"
#include "window/window.hpp"

int main() {
#ifdef __GLIBC__
    // One allocator arena for every thread: the window's workers are few and short-lived, and
    // what they free is reused by the others instead of staying in arenas of their own (less
    // resident memory when ready, and a lower peak).
    mallopt(M_ARENA_MAX, 1);
#endif
    platform::catch_stop_signals();     // before any other thread starts
    ::signal(SIGPIPE, SIG_IGN);         // a closed standard error must not end an install
    platform::prepare_folder_picker();  // likewise
    ImGuiContext* context = window::start_context();
    std::unique_ptr<app::InstallerApp> app;
    const auto make_app = [&] {
        fonts::install_cjk_font(context);
        engine::Environment env = engine::Environment::real();
        env.pick_folder = platform::pick_folder;
        env.folder_picker_problem = platform::folder_picker_problem;
        // The release query runs in the program beside this one, so that libcurl and the TLS
        // libraries load into the window's process only for a download.
        if (const auto folder = platform::program_folder()) {
            env.release_query_program = *folder / KORVA_RELEASE_QUERY_PROGRAM;
        }
        app = app::InstallerApp::create(std::move(env));
    };
    // The fonts and the application (release query, SketchUp scan, running check) are made while
    // the window system and the GPU renderer start, which takes the longest; the window thread
    // takes both over before it touches either. Start-up then sleeps until the window is open or
    // the release query answers, whichever comes first. The answer's wake runs under the channel's
    // lock, so it takes only this mutex.
    std::mutex opening;
    std::condition_variable opening_changed;
    bool window_open = false;
    bool answered = false;
    const auto make_all = [&] {
        make_app();
        app->wake_on_message([&] {
            const std::lock_guard lock(opening);
            answered = true;
            opening_changed.notify_one();
        });
        window::rehearse_first_frame(context, *app);
        // A release that arrives while the window is still opening is rehearsed too, so that the
        // window's first frame shows it complete rather than a frame late.
        if (app->phase() != app::Phase::Loading) {
            return;
        }
        bool rehearse = app->message_pending();  // an answer before the wake was set
        if (!rehearse) {
            std::unique_lock lock(opening);
            opening_changed.wait(lock, [&] { return window_open || answered; });
            rehearse = !window_open;
        }
        if (rehearse) {
            window::rehearse_first_frame(context, *app);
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
        window::rehearse_first_frame(context, *app);
    }
    GLFWwindow* main_window = window::open();
    {
        const std::lock_guard lock(opening);
        window_open = true;
    }
    opening_changed.notify_one();
    if (making.joinable()) {
        making.join();
    }
    if (start_failure) {
        window::fail(*start_failure);
    }
    window::start_renderer(main_window);
    window::run(main_window, *app);
}
