// korva-screenshots OUTPUT_FOLDER [BUILD_FOLDER]
//
// Runs the development program under a headless X server against the local release service and
// saves a picture of its window in each situation a person meets, in the sandbox scripts/run makes
// (SketchUp 2024 with Korva 3.1.0, 2023 without): waiting for the release, ready with the two
// versions (also at twice the scale), SketchUp running, installing, done, the
// release failed, the install failed, and the install cancelled; each in the dark appearance and
// again in the light one. Run as root, the sandbox home
// shows as /Users/demo in the pictures, as a user's home would; otherwise as the sandbox's own
// folder. With a BUILD_FOLDER, the pictures are of that build's development program (with its
// development CA), so that two versions of the window can be set side by side.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "support/installer_scene.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/window_picture.hpp"
#include "user_root.hpp"

using namespace std::chrono_literals;
using release_service::Route;
using testing_support::Image;
using testing_support::InstallerScene;

namespace {

using Changes = std::map<std::string, std::optional<std::string>>;

// The appearance pictured: the program meets a settings portal that answers it on a private
// session bus (tools/screenshots/appearance_portal.py), and the file names say which ("-light").
Changes desktop;
std::string appearance_suffix;

std::string picture_name(const std::string& situation) {
    return situation + appearance_suffix + ".png";
}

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

bool same(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// The rows where the footer's controls stand.
Image footer(const Image& picture) {
    return picture.crop(0, picture.height - 80, picture.width, 80);
}

// The program in one scene, with the pointer kept off the controls so that no hover shows.
class Window {
  public:
    Window(InstallerScene& scene, testing_support::WindowGeometry at) : scene_(scene), at_(at) {}

    InstallerScene& scene() { return scene_; }

    void park_pointer() {
        scene_.client().move_pointer(at_.x + at_.width - 3, at_.y + at_.height / 2);
    }

    // The window once nothing in it has moved for a second, and `condition` holds for it. A
    // turning spinner never holds still, so the views that wait on the network never pass.
    std::optional<Image> still(const std::function<bool(const Image&)>& condition,
                               std::chrono::milliseconds timeout = 60s) {
        std::optional<Image> result;
        Image last = scene_.picture();
        int unchanged = 0;
        wait_until(
            [&] {
                Image now = scene_.picture();
                unchanged = same(now, last) ? unchanged + 1 : 0;
                last = std::move(now);
                if (unchanged >= 10 && condition(last)) {
                    result = last;
                }
                return result.has_value();
            },
            timeout);
        return result;
    }
    std::optional<Image> still() {
        return still([](const Image&) { return true; });
    }

    // The ready view, with the release arrived: its picture.
    std::optional<Image> ready() {
        if (!wait_until([&] { return scene_.service().request_count(Route::query) > 0; }, 60s)) {
            return std::nullopt;
        }
        park_pointer();
        return still();
    }

    // From the ready view, clicks the install button until the run has asked for the package.
    // Another click comes only while the footer still shows the ready view's, so it cannot land
    // on a control of the run.
    bool start_install() {
        const auto shown = ready();
        if (!shown) {
            return false;
        }
        ready_footer_ = footer(*shown);
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!scene_.click_footer_button()) {
                return false;
            }
            park_pointer();
            const bool asked = wait_until(
                [&] {
                    return scene_.service().request_count(Route::package) > 0 ||
                           !same(footer(scene_.picture()), ready_footer_);
                },
                10s);
            if (asked) {
                return wait_until(
                    [&] { return scene_.service().request_count(Route::package) > 0; }, 60s);
            }
        }
        return false;
    }

    // After a run that installed: the result view, whose footer is the ready view's no longer
    // (the window stands still only once the run has ended).
    std::optional<Image> finished() {
        park_pointer();
        return still([&](const Image& shown) { return !same(footer(shown), ready_footer_); });
    }

    // After a run: the ready view's footer is back, with the body as the run left it.
    std::optional<Image> back_to_ready() {
        park_pointer();
        return still([&](const Image& shown) { return same(footer(shown), ready_footer_); });
    }

  private:
    InstallerScene& scene_;
    testing_support::WindowGeometry at_;
    Image ready_footer_;
};

// Starts the program, with its home at /Users/demo when `user_paths`, waits for its window with
// the heading drawn, lets `situation` bring about what the picture shows, and saves that picture.
bool shoot(const std::filesystem::path& file, InstallerScene& scene, bool user_paths,
           const std::function<std::optional<Image>(Window&)>& situation, Changes changes = {}) {
    std::optional<screenshots::UserHome> home;
    if (user_paths) {
        home.emplace(scene.home());
        if (!home->shown()) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), home->error().c_str());
            return false;
        }
        changes["HOME"] = screenshots::kUserHome;
    }
    for (const auto& [name, value] : desktop) {
        changes.try_emplace(name, value);
    }
    scene.start(changes);
    const auto at = scene.wait_for_window(60s);
    if (!at) {
        std::fprintf(stderr, "%s: no window: %s\n", file.c_str(), scene.program_stderr().c_str());
        return false;
    }
    if (!wait_until(
            [&] { return testing_support::cjk_glyphs_in_first_line(scene.picture()) >= 3.5; },
            60s)) {
        std::fprintf(stderr, "%s: the heading was not drawn\n", file.c_str());
        return false;
    }
    Window window(scene, *at);
    const auto picture = situation(window);
    bool saved = false;
    if (!picture) {
        std::fprintf(stderr, "%s: the situation did not come about\n", file.c_str());
    } else if (!testing_support::write_png(file, *picture)) {
        std::fprintf(stderr, "%s: cannot be written\n", file.c_str());
    } else {
        std::printf("%s\n", file.c_str());
        saved = true;
    }
    scene.close_window();
    if (!scene.program()->wait_for(30s)) {
        scene.program()->stop(SIGKILL);
    }
    return saved;
}

std::optional<Image> ready(Window& window) {
    return window.ready();
}

// Both versions have the new release: 2024 upgraded (its 3.1.0-only file is gone), 2023 new.
bool both_installed(InstallerScene& scene) {
    return !std::filesystem::exists(scene.plugins_dir(2024) / "Korva" / "legacy.rb") &&
           std::filesystem::exists(scene.plugins_dir(2023) / "Korva.rb");
}

// A local port where nothing answers: bound, never listening, so connections are refused.
class ClosedPort {
  public:
    ClosedPort() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~ClosedPort() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    int port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

// The program pictured: this build's, or the one of the build folder given.
std::filesystem::path other_build;

InstallerScene::Options scene_options() {
    InstallerScene::Options options;
    if (!other_build.empty()) {
        options.program = other_build / "korva-installer-dev";
        options.ca_dir = other_build / "dev-ca";
    }
    return options;
}

// The scene with the sandbox and release of scripts/run, which the README pictures: SketchUp 2024
// with Korva 3.1.0 (an upgrade), SketchUp 2023 without (a new installation), and that script's
// release notes.
class DemoScene : public InstallerScene {
  public:
    explicit DemoScene(Options options = scene_options()) : InstallerScene(std::move(options)) {
        std::filesystem::remove_all(plugins_dir(2023) / "Korva");
        const auto old = plugins_dir(2024);
        testing_support::write_file(old / "Korva" / "release_manifest.json",
                                    "{ \"plugin_version\": \"3.1.0\" }\n");
        testing_support::write_file(
            old / "Korva.rb",
            "module Korva\n  PLUGIN_VERSION = '3.1.0'\nend\n# :PLUGIN_VERSION, '3.1.0'\n");
        testing_support::write_file(old / "Korva" / "legacy.rb", "# only in 3.1.0\n");
        if (ready()) {
            release_service::Package package;
            package.file = KORVA_SAMPLE_PACKAGE;
            package.version = "3.2.0";
            package.notes = "新增：一次安装到多个 SketchUp 版本；修复若干问题。";
            service().set_package(package);
        }
    }
};

int take_pictures_in_appearance(const std::filesystem::path& out, bool user_paths) {
    bool ok = true;
    {
        DemoScene scene;
        if (!scene.ready()) {
            std::fprintf(stderr, "%s\n", scene.why_not().c_str());
            return 1;
        }
        release_service::Fault silent;
        silent.no_head = true;
        scene.service().set_fault(Route::query, silent);
        ok &= shoot(
            out / picture_name("1-waiting"), scene, user_paths,
            [](Window& w) -> std::optional<Image> {
                if (!wait_until([&] { return w.scene().service().request_count(Route::query) > 0; },
                                60s)) {
                    return std::nullopt;
                }
                w.park_pointer();
                return w.scene().picture();
            });
    }
    {
        DemoScene scene;
        ok &= shoot(out / picture_name("2-ready"), scene, user_paths, ready);
    }
    {
        // X programs take their scale from the Xft.dpi resource; 192 is twice the usual 96. The
        // window is then twice its size in pixels, more than the default screen holds.
        InstallerScene::Options options = scene_options();
        options.screen = "2560x2048x24";
        DemoScene scene(options);
        scene.client().set_resources("Xft.dpi:\t192\n");
        ok &= shoot(out / picture_name("2-ready@2x"), scene, user_paths, ready);
    }
    {
        // A process named exactly "SketchUp", as the running check looks for.
        DemoScene scene;
        const auto fake = scene.scratch() / "SketchUp";
        std::filesystem::copy_file("/bin/sleep", fake);
        chmod(fake.c_str(), 0755);
        testing_support::ChildOptions options;
        options.argv = {fake.string(), "600"};
        options.env = testing_support::environment_with({});
        testing_support::ChildProcess sketchup(options);
        ok &= shoot(out / picture_name("3-sketchup-running"), scene, user_paths, ready);
    }
    {
        // The download stops part-way and stays there.
        DemoScene scene;
        release_service::Fault stalled;
        stalled.delivery = release_service::Stall{800};
        scene.service().set_fault(Route::package, stalled);
        ok &= shoot(out / picture_name("4-installing"), scene, user_paths,
                    [](Window& w) -> std::optional<Image> {
                        if (!w.start_install()) {
                            return std::nullopt;
                        }
                        return w.still();
                    });
    }
    {
        DemoScene scene;
        ok &= shoot(out / picture_name("5-done"), scene, user_paths,
                    [](Window& w) -> std::optional<Image> {
                        if (!w.start_install() ||
                            !wait_until([&] { return both_installed(w.scene()); }, 60s)) {
                            return std::nullopt;
                        }
                        return w.finished();
                    });
    }
    {
        // No release service where the program looks for it.
        DemoScene scene;
        ClosedPort closed;
        ok &= shoot(
            out / picture_name("6-release-failed"), scene, user_paths,
            [](Window& w) {
                w.park_pointer();
                return w.still();
            },
            {{"KORVA_RELEASE_BASE_URL", "https://127.0.0.1:" + std::to_string(closed.port())}});
    }
    {
        // The package arrives with the declared size but other bytes than the declared digest's.
        DemoScene scene;
        std::string bytes = testing_support::read_file(KORVA_SAMPLE_PACKAGE);
        for (std::size_t at = bytes.size() / 2; at < bytes.size() / 2 + 16; ++at) {
            bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
        }
        release_service::Fault damaged;
        damaged.body = bytes;
        scene.service().set_fault(Route::package, damaged);
        ok &= shoot(out / picture_name("7-install-failed"), scene, user_paths,
                    [](Window& w) -> std::optional<Image> {
                        if (!w.start_install()) {
                            return std::nullopt;
                        }
                        return w.back_to_ready();
                    });
    }
    {
        // Cancelled while the download stands still, from the keyboard: the cancel button is the
        // run's only control that takes the focus.
        DemoScene scene;
        release_service::Fault stalled;
        stalled.delivery = release_service::Stall{800};
        scene.service().set_fault(Route::package, stalled);
        ok &= shoot(out / picture_name("8-cancelled"), scene, user_paths,
                    [](Window& w) -> std::optional<Image> {
                        if (!w.start_install() || !w.still()) {
                            return std::nullopt;
                        }
                        auto& client = w.scene().client();
                        const auto window = client.find_window(testing_support::kWindowTitle);
                        if (!window) {
                            return std::nullopt;
                        }
                        client.focus(*window);
                        client.key("Tab");
                        client.key("space");
                        return w.back_to_ready();
                    });
    }
    {
        // SketchUp 2024 holds a newer Korva than the release: its row warns and is not ticked.
        DemoScene scene;
        testing_support::write_file(scene.plugins_dir(2024) / "Korva" / "release_manifest.json",
                                    "{ \"plugin_version\": \"3.3.0\" }\n");
        ok &= shoot(out / picture_name("9-newer-installed"), scene, user_paths, ready);
    }
    return ok ? 0 : 1;
}

// Every situation in the dark appearance, then in the light one, as a desktop's settings portal
// on a private session bus answers them (and not the desktop this tool may run on).
int take_pictures(const std::filesystem::path& out, bool user_paths) {
    int status = 0;
    for (const char* appearance : {"dark", "light"}) {
        testing_support::TempDir folder;
        testing_support::PrivateBus bus(folder.path());
        testing_support::AppearancePortal portal(bus, folder.path(), appearance);
        if (!bus.running() || !portal.running()) {
            std::fprintf(stderr, "no settings portal for the %s pictures: %s\n", appearance,
                         portal.error().c_str());
            return 1;
        }
        desktop = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
        appearance_suffix = std::string(appearance) == "light" ? "-light" : "";
        status |= take_pictures_in_appearance(out, user_paths);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: korva-screenshots OUTPUT_FOLDER [BUILD_FOLDER]\n", stderr);
        return 2;
    }
    if (argc == 3) {
        other_build = std::filesystem::absolute(argv[2]);
    }
    const auto out = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(out);
    std::string why_not;
    if (const auto status =
            screenshots::run_in_private_root([&] { return take_pictures(out, true); }, why_not)) {
        return *status;
    }
    std::fprintf(stderr,
                 "korva-screenshots: %s; the pictures show the sandbox's own paths instead of "
                 "%s\n",
                 why_not.c_str(), screenshots::kUserHome);
    return take_pictures(out, false);
}
