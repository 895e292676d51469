// korva-screenshots OUTPUT_FOLDER
//
// Runs the development program under a headless X server against the local release service and
// saves a picture of its window in each situation a person meets: waiting for the release,
// ready with two SketchUp versions, SketchUp running, installing, and done.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/installer_scene.hpp"
#include "support/window_picture.hpp"

using namespace std::chrono_literals;
using release_service::Route;
using testing_support::InstallerScene;

namespace {

template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Starts the program, waits for its window with the heading drawn, lets `prepare` bring it into
// the situation, and saves the window after a short settling time.
bool shoot(const std::filesystem::path& file, InstallerScene& scene,
           const std::function<bool(InstallerScene&)>& prepare) {
    scene.start();
    if (!scene.wait_for_window(60s)) {
        std::fprintf(stderr, "%s: no window: %s\n", file.c_str(), scene.program_stderr().c_str());
        return false;
    }
    if (!wait_until(
            [&] { return testing_support::cjk_glyphs_in_first_line(scene.picture()) >= 3.5; },
            60s)) {
        std::fprintf(stderr, "%s: the heading was not drawn\n", file.c_str());
        return false;
    }
    if (!prepare(scene)) {
        std::fprintf(stderr, "%s: the situation did not come about\n", file.c_str());
        return false;
    }
    std::this_thread::sleep_for(1500ms);
    const bool saved = testing_support::write_png(file, scene.picture());
    scene.close_window();
    scene.program()->wait_for(30s);
    std::printf("%s\n", file.c_str());
    return saved;
}

bool release_arrived(InstallerScene& scene) {
    return wait_until([&] { return scene.service().request_count(Route::query) > 0; }, 60s);
}

// Clicks the install button until the download has started.
bool start_install(InstallerScene& scene) {
    return wait_until(
        [&] {
            if (scene.service().request_count(Route::package) > 0) {
                return true;
            }
            scene.click_footer_button();
            std::this_thread::sleep_for(400ms);
            return scene.service().request_count(Route::package) > 0;
        },
        60s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: korva-screenshots OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    bool ok = true;

    {
        InstallerScene scene;
        if (!scene.ready()) {
            std::fprintf(stderr, "%s\n", scene.why_not().c_str());
            return 1;
        }
        release_service::Fault silent;
        silent.no_head = true;
        scene.service().set_fault(Route::query, silent);
        ok &= shoot(out / "1-waiting.png", scene, [](InstallerScene&) { return true; });
    }
    {
        InstallerScene scene;
        ok &= shoot(out / "2-ready.png", scene, release_arrived);
    }
    {
        // A process named exactly "SketchUp", as the running check looks for.
        InstallerScene scene;
        const auto fake = scene.scratch() / "SketchUp";
        std::filesystem::copy_file("/bin/sleep", fake);
        chmod(fake.c_str(), 0755);
        testing_support::ChildOptions options;
        options.argv = {fake.string(), "600"};
        options.env = testing_support::environment_with({});
        testing_support::ChildProcess sketchup(options);
        ok &= shoot(out / "3-sketchup-running.png", scene, release_arrived);
    }
    {
        // The download stops half-way and stays there.
        InstallerScene scene;
        release_service::Fault stalled;
        stalled.delivery = release_service::Stall{800};
        scene.service().set_fault(Route::package, stalled);
        ok &= shoot(out / "4-installing.png", scene,
                    [](InstallerScene& s) { return release_arrived(s) && start_install(s); });
    }
    {
        InstallerScene scene;
        ok &= shoot(out / "5-done.png", scene, [](InstallerScene& s) {
            return release_arrived(s) && start_install(s) &&
                   wait_until(
                       [&] { return std::filesystem::exists(s.plugins_dir(2024) / "Korva.rb"); },
                       60s);
        });
    }
    return ok ? 0 : 1;
}
