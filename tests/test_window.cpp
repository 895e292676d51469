// The real program in a real window on a headless X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "detect/detect.hpp"
#include "install/install.hpp"
#include "support/child_process.hpp"
#include "support/file_tree.hpp"
#include "support/image.hpp"
#include "support/installer_scene.hpp"
#include "support/pause.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "support/window_picture.hpp"
#include "support/zip_maker.hpp"
#include "words/words.hpp"

using namespace std::chrono_literals;
using release_service::Route;
using testing_support::ChildOptions;
using testing_support::ChildProcess;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

const std::string kTitle = "Korva 安装程序";
const std::filesystem::path kProgram = std::filesystem::path(KORVA_BINARY_DIR) / "korva-installer";

}  // namespace

// The check that the window's Chinese text was drawn with real glyphs, on pictures of the real
// program's header: once as drawn with the CJK font, once as drawn while no CJK font could be
// read (every Chinese character then shows as "?").
TEST(GlyphCheck, TellsDrawnChineseFromPlaceholders) {
    const std::filesystem::path fixtures =
        std::filesystem::path(KORVA_SOURCE_DIR) / "tests" / "fixtures";
    const auto drawn = testing_support::read_png(fixtures / "window-header-cjk.png");
    const auto placeholders = testing_support::read_png(fixtures / "window-header-no-cjk-font.png");
    ASSERT_TRUE(drawn.has_value());
    ASSERT_TRUE(placeholders.has_value());

    // The same header with empty boxes where the four "?" stand, as some fonts draw them.
    testing_support::Image boxes = *placeholders;
    const auto line = testing_support::first_text_line(boxes);
    ASSERT_GE(line.clusters.size(), 4u);
    const std::array<std::uint8_t, 3> background = {
        boxes.pixel(5, line.top)[0], boxes.pixel(5, line.top)[1], boxes.pixel(5, line.top)[2]};
    const int first = line.clusters[line.clusters.size() - 4].left;
    const int size = line.height;
    for (int y = line.top; y < line.top + size; ++y) {
        for (int x = first; x < first + 4 * (size + 2); ++x) {
            const int inside = (x - first) % (size + 2);
            const bool edge = inside == 0 || inside == size - 1 ||
                              (inside < size && (y == line.top || y == line.top + size - 1));
            auto* p = boxes.rgb.data() + (static_cast<std::size_t>(y) * boxes.width + x) * 3;
            for (int k = 0; k < 3; ++k) {
                p[k] = edge ? std::uint8_t{255} : background[k];
            }
        }
    }

    testing_support::Image blank = *placeholders;
    std::fill(blank.rgb.begin(), blank.rgb.end(), std::uint8_t{15});

    struct Case {
        const char* name;
        const testing_support::Image& picture;
        double at_least;
        double below;
    };
    const Case cases[] = {
        {"drawn with the CJK font", *drawn, 3.5, 5.0},  // "安装程序": four characters
        {"question marks", *placeholders, 0.0, 0.5},
        {"empty boxes", boxes, 0.0, 0.5},
        {"nothing drawn", blank, 0.0, 0.5},
    };
    for (const Case& c : cases) {
        const double glyphs = testing_support::cjk_glyphs_in_first_line(c.picture);
        EXPECT_GE(glyphs, c.at_least) << c.name;
        EXPECT_LT(glyphs, c.below) << c.name;
    }
}

TEST(Startup, WithoutADisplayPrintsTheErrorAndExitsWithOne) {
    TempDir scratch;
    ChildOptions options;
    options.argv = {kProgram.string()};
    auto env = testing_support::sandbox_variables(scratch.path());
    env["DISPLAY"] = std::nullopt;
    env["WAYLAND_DISPLAY"] = std::nullopt;
    options.env = testing_support::environment_with(env);
    options.stdout_file = scratch / "stdout";
    options.stderr_file = scratch / "stderr";
    ChildProcess program(options);
    ASSERT_TRUE(program.started());
    const auto status = program.wait_for(60s);
    ASSERT_TRUE(status.has_value()) << "still running without a display";
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 1);
    const std::string error = read_file(scratch / "stderr");
    EXPECT_TRUE(error.starts_with("Error: ")) << error;
    EXPECT_GT(error.size(), std::string("Error: \n").size()) << error;
    EXPECT_TRUE(error.ends_with("\n")) << error;
    EXPECT_EQ(error.find('\n'), error.size() - 1) << "more than one line: " << error;
    EXPECT_EQ(read_file(scratch / "stdout"), "");
}

namespace {

class RealWindow : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(scene_.ready()) << scene_.why_not(); }

    // Keeps a picture for a person to look at after a failure; where it went.
    static std::string keep_picture(const testing_support::Image& picture, const char* name) {
        const auto folder = std::filesystem::path(KORVA_BINARY_DIR) / "test-pictures";
        std::filesystem::create_directories(folder);
        testing_support::write_png(folder / name, picture);
        return (folder / name).string();
    }

    // The package's download answers nothing for 100 s: an installation stays in its download.
    void stall_downloads() {
        release_service::Fault stalled;
        stalled.delivery = release_service::Stall{100};
        scene_.service().set_fault(Route::package, stalled);
    }

    // Starts the program and waits for its window, with the heading drawn and the release arrived.
    void open_ready_window() {
        ChildProcess& program = scene_.start();
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
            << "no window; stderr: " << scene_.program_stderr();
        wait_for_heading();
        std::this_thread::sleep_for(1500ms);  // the release has arrived
    }

    // Waits until the heading shows its four Chinese characters drawn; the last picture.
    testing_support::Image wait_for_heading() {
        testing_support::Image shown;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            shown = scene_.picture();
            if (testing_support::cjk_glyphs_in_first_line(shown) >= 3.5) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        return shown;
    }

    // Clicks the install button until the package download starts. It is enabled once the
    // release has arrived; a click before that does nothing.
    bool start_install() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (scene_.service().request_count(Route::package) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            scene_.click_footer_button();
            std::this_thread::sleep_for(500ms);
        }
        return scene_.service().request_count(Route::package) > 0;
    }

    // Presses a key in the window and gives it time to draw the result.
    void press(const char* key, bool shift = false) {
        const auto window = scene_.client().find_window(kTitle);
        ASSERT_TRUE(window.has_value());
        scene_.client().focus(*window);
        if (shift) {
            scene_.client().shift_key(key);
        } else {
            scene_.client().key(key);
        }
        std::this_thread::sleep_for(600ms);
    }

    // The part of the window between header and footer, where the target rows stand.
    testing_support::Image body() {
        const auto picture = scene_.picture();
        return picture.crop(0, 90, picture.width, picture.height - 90 - 90);
    }

    testing_support::InstallerScene scene_;
};

bool same_pixels(const testing_support::Image& a, const testing_support::Image& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

}  // namespace

TEST_F(RealWindow, OpensDrawsChineseAndClosesWithStatusZero) {
    ChildProcess& program = scene_.start();
    ASSERT_TRUE(program.started());
    const auto at = scene_.wait_for_window(60s);
    ASSERT_TRUE(at.has_value()) << "no window; stderr: " << scene_.program_stderr();
    // A display of scale 1: points are pixels.
    EXPECT_EQ(at->width, 680);
    EXPECT_EQ(at->height, 560);
    const auto window = scene_.client().find_window(kTitle);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(scene_.client().minimum_size(*window), std::make_pair(560, 460));
    // The application name reaches the window system as the window's class and instance.
    EXPECT_EQ(scene_.client().window_class(*window), std::make_pair(kTitle, kTitle));
    // The application's own icon, in every size the title bar and the task switcher pick from;
    // opaque in the middle.
    const auto icon = scene_.client().icon_images(*window);
    std::vector<int> icon_sizes;
    for (const auto& image : icon) {
        EXPECT_EQ(image.width, image.height);
        EXPECT_EQ((image.middle >> 24) & 0xFF, 0xFFu) << image.width;
        icon_sizes.push_back(image.width);
    }
    EXPECT_EQ(icon_sizes, (std::vector<int>{16, 32, 48, 64, 128}));

    // Only complete frames are presented: the first picture with anything drawn in it shows the
    // heading's Chinese already.
    testing_support::Image first = scene_.picture();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (first.uniform() && std::chrono::steady_clock::now() < deadline) {
        first = scene_.picture();
    }
    EXPECT_GE(testing_support::cjk_glyphs_in_first_line(first), 3.5)
        << "the first picture lacks the heading's Chinese; it is in "
        << keep_picture(first, "window-first-picture.png");

    const auto shown = wait_for_heading();
    EXPECT_GE(testing_support::cjk_glyphs_in_first_line(shown), 3.5)
        << "the heading's Chinese characters were not drawn; the picture is in "
        << keep_picture(shown, "window-heading.png");
    // The release query went out with this start's install id.
    const auto query = scene_.service().last_request(Route::query);
    ASSERT_TRUE(query.has_value());
    EXPECT_TRUE(query->install_id.starts_with("ins-")) << query->install_id;

    scene_.close_window();
    const auto status = program.wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the window was closed";
    EXPECT_TRUE(status->success()) << (status->signalled ? "signal " : "status ") << status->code;
    EXPECT_EQ(scene_.program_stdout(), "");
    EXPECT_EQ(scene_.program_stderr(), "");
}

// Closing the window while the package is still downloading ends the program at once with
// status 0; the download is cut off and nothing is installed.
TEST_F(RealWindow, ClosingDuringAnInstallEndsTheProgramAtOnce) {
    stall_downloads();
    ChildProcess& program = scene_.start();
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
        << "no window; stderr: " << scene_.program_stderr();

    ASSERT_TRUE(start_install()) << "the install did not start; the picture is in "
                                 << keep_picture(scene_.picture(), "window-install.png");

    scene_.close_window();
    const auto status = program.wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the window was closed";
    EXPECT_TRUE(status->success()) << (status->signalled ? "signal " : "status ") << status->code;
    EXPECT_FALSE(std::filesystem::exists(scene_.plugins_dir(2024) / "Korva.rb"));
    EXPECT_EQ(read_file(scene_.plugins_dir(2023) / "Korva" / "release_manifest.json"),
              R"({"plugin_version": "1.2.0"})");
}

// Closing the window, or SIGTERM, while an upgrade is being written: the folder goes back to the
// old installation byte for byte before the program ends, with status 0 after a close and 143
// after the signal.
TEST_F(RealWindow, StoppingDuringAnUpgradeRollsTheFolderBackFirst) {
    struct Case {
        const char* label;
        int signal_number;  // 0: the window's close control
        int status;
    };
    for (const Case& c : {Case{"closing the window", 0, 0}, Case{"SIGTERM", SIGTERM, 143}}) {
        SCOPED_TRACE(c.label);
        testing_support::InstallerScene scene;
        ASSERT_TRUE(scene.ready()) << scene.why_not();
        release_service::Package package;
        package.bytes = testing_support::many_files_package(3'000, "# :PLUGIN_VERSION, '3.2.0'\n");
        package.version = "3.2.0";
        scene.service().set_package(package);
        const auto upgraded = scene.plugins_dir(2023);
        const auto before = testing_support::snapshot(upgraded);

        ChildProcess& program = scene.start();
        ASSERT_TRUE(scene.wait_for_window(60s).has_value())
            << "no window; stderr: " << scene.program_stderr();
        // The install button works once the release is there. A run that started shows its
        // cancel button in the same place, so a click comes only after the last one had time to
        // reach the download. The folder is watched before the first click: a quick upgrade
        // must not be over before the watch begins.
        const auto click_until_downloading = [&] {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (scene.service().request_count(Route::package) == 0 &&
                   std::chrono::steady_clock::now() < deadline) {
                scene.click_footer_button();
                for (int i = 0; i < 20 && scene.service().request_count(Route::package) == 0; ++i) {
                    std::this_thread::sleep_for(100ms);
                }
            }
        };
        ASSERT_TRUE(testing_support::pause_when_created(program.pid(), upgraded, install::kWorkName,
                                                        60s, click_until_downloading))
            << "the upgrade was not caught in the middle";
        if (c.signal_number == 0) {
            scene.close_window();  // read by the program once it goes on
        } else {
            ::kill(program.pid(), c.signal_number);
        }
        ::kill(program.pid(), SIGCONT);
        const auto status = program.wait_for(60s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_FALSE(status->signalled);
        EXPECT_EQ(status->code, c.status);
        EXPECT_EQ(testing_support::snapshot(upgraded), before);
    }
}

// SIGTERM while the folder dialog is open: the dialog closes, its program is reaped, and the
// window ends as it does for the signal otherwise, with status 143, within a few seconds.
TEST_F(RealWindow, AStopSignalClosesAnOpenFolderDialogAndEndsTheProgram) {
    // Whatever the program leaves behind when it ends comes to this process, running or as a
    // zombie, instead of to init, which would reap it unseen.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct NoSubreaper {
        ~NoSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } restore;
    open_ready_window();
    ChildProcess& program = *scene_.program();
    // The two versions' boxes, then 手动指定插件目录….
    for (int i = 0; i < 3; ++i) {
        press("Tab");
    }
    press("space");
    const std::string title(words::kPickFolderTitle);
    ASSERT_TRUE(scene_.client().wait_for_window(title, 30s).has_value())
        << "no folder dialog; the picture is in "
        << keep_picture(scene_.picture(), "window-folder-dialog.png");
    const auto dialogs = testing_support::children_of(program.pid());
    ASSERT_EQ(dialogs.size(), 1u);
    const pid_t dialog = dialogs.front();

    const auto asked = std::chrono::steady_clock::now();
    ::kill(program.pid(), SIGTERM);
    const auto status = program.wait_for(10s);
    ASSERT_TRUE(status.has_value()) << "still running with the dialog open";
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
    EXPECT_FALSE(status->signalled);
    EXPECT_EQ(status->code, 143);
    const auto left = testing_support::process_state(dialog);
    EXPECT_FALSE(left.has_value()) << "the dialog's program was left in state " << *left;
    if (left) {
        ::kill(dialog, SIGKILL);
        ::waitpid(dialog, nullptr, 0);
    }
}

// On a display that scales by 1.5 the window keeps its size in points: more pixels, the same
// layout, and clicks land where the pixels show the button.
TEST_F(RealWindow, KeepsItsSizeInPointsOnAScaledDisplay) {
    scene_.client().set_resources("Xft.dpi:\t144\n");
    stall_downloads();
    ChildProcess& program = scene_.start();
    ASSERT_TRUE(program.started());
    const auto at = scene_.wait_for_window(60s);
    ASSERT_TRUE(at.has_value()) << "no window; stderr: " << scene_.program_stderr();
    EXPECT_EQ(at->width, 1020);
    EXPECT_EQ(at->height, 840);
    const auto window = scene_.client().find_window(kTitle);
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(scene_.client().minimum_size(*window), std::make_pair(840, 690));

    const auto shown = wait_for_heading();
    EXPECT_GE(testing_support::cjk_glyphs_in_first_line(shown), 3.5)
        << "the picture is in " << keep_picture(shown, "window-scaled.png");
    // The heading's line is half as high again as on a display of scale 1.
    const auto unscaled = testing_support::read_png(std::filesystem::path(KORVA_SOURCE_DIR) /
                                                    "tests" / "fixtures" / "window-header-cjk.png");
    ASSERT_TRUE(unscaled.has_value());
    const double ratio = static_cast<double>(testing_support::first_text_line(shown).height) /
                         testing_support::first_text_line(*unscaled).height;
    EXPECT_NEAR(ratio, 1.5, 0.2);

    ASSERT_TRUE(start_install()) << "the install button did not take the click; the picture is in "
                                 << keep_picture(scene_.picture(), "window-scaled-install.png");
    scene_.close_window();
    const auto status = program.wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the window was closed";
    EXPECT_TRUE(status->success()) << (status->signalled ? "signal " : "status ") << status->code;
}

// The keyboard alone: Tab shows the focus on the first row's checkbox, Space flips it and flips
// it back, Shift-Tab reaches the install button, and Return starts the install. After 再装一次
// (reached the same way) the rows show what is installed now: the same pixels as a fresh start
// on the same disk, and not those of the start before the install.
TEST_F(RealWindow, KeyboardAloneInstallsAndTheRowsThenShowWhatIsInstalled) {
    ASSERT_NO_FATAL_FAILURE(open_ready_window());
    ChildProcess& program = *scene_.program();
    const auto untouched = body();

    press("Tab");
    const auto focused = body();
    EXPECT_FALSE(same_pixels(focused, untouched))
        << "no focus ring; the picture is in " << keep_picture(scene_.picture(), "key-tab.png");
    press("space");
    const auto unticked = body();
    EXPECT_FALSE(same_pixels(unticked, focused)) << "Space left the checkbox; the picture is in "
                                                 << keep_picture(scene_.picture(), "key-space.png");
    press("space");
    EXPECT_TRUE(same_pixels(body(), focused))
        << "a second Space did not tick it again; the picture is in "
        << keep_picture(scene_.picture(), "key-space-again.png");

    press("Tab", true);  // back from the first control: the last one, the install button
    press("Return");
    const auto installed = [&] {
        return read_file(scene_.plugins_dir(2023) / "Korva" / "release_manifest.json") !=
                   R"({"plugin_version": "1.2.0"})" &&
               std::filesystem::exists(scene_.plugins_dir(2024) / "Korva.rb");
    };
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!installed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(installed()) << "Return did not install; the picture is in "
                             << keep_picture(scene_.picture(), "key-install.png");
    std::this_thread::sleep_for(1500ms);  // the done view

    press("Tab", true);  // the last control of the done view: 再装一次
    press("Return");
    std::this_thread::sleep_for(500ms);
    const auto after = body();
    EXPECT_FALSE(same_pixels(after, untouched))
        << "the rows still show the versions from before the install; the picture is in "
        << keep_picture(scene_.picture(), "key-again.png");

    scene_.close_window();
    ASSERT_TRUE(program.wait_for(30s).has_value());
    scene_.start();
    ASSERT_TRUE(scene_.wait_for_window(60s).has_value());
    wait_for_heading();
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(same_pixels(after, body()))
        << "after 再装一次 the rows differ from a fresh start's; the pictures are in "
        << keep_picture(scene_.picture(), "fresh-start.png") << " and key-again.png";
    scene_.close_window();
}

namespace {

// Pixels of the running warning's colour: the warning is on screen.
int warning_pixels(const testing_support::Image& picture) {
    int count = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const auto* p = picture.pixel(x, y);
            count += p[0] >= 200 && p[1] >= 100 && p[1] <= 180 && p[2] <= 60 ? 1 : 0;
        }
    }
    return count;
}

}  // namespace

// SketchUp started while the window is open, after its first running check: 开始安装 looks
// again before the run touches anything, downloads nothing, writes nothing and shows the warning.
TEST_F(RealWindow, InstallClickFindsSketchUpStartedMeanwhile) {
    ASSERT_NO_FATAL_FAILURE(open_ready_window());
    ChildProcess& program = *scene_.program();
    ASSERT_GT(scene_.service().request_count(Route::query), 0);
    const auto before = scene_.picture();
    ASSERT_EQ(warning_pixels(before), 0)
        << "SketchUp seemed to run at start already (another program's?); the picture is in "
        << keep_picture(before, "running-before.png");
    const auto tree_2023 = testing_support::snapshot(scene_.plugins_dir(2023));
    const auto tree_2024 = testing_support::snapshot(scene_.plugins_dir(2024));

    // A process named exactly "SketchUp", as the running check looks for.
    const auto fake = scene_.scratch() / "SketchUp";
    std::filesystem::copy_file("/bin/sleep", fake);
    ::chmod(fake.c_str(), 0755);
    ChildOptions options;
    options.argv = {fake.string(), "600"};
    options.env = testing_support::environment_with({});
    ChildProcess sketchup(options);
    ASSERT_TRUE(sketchup.started());
    const auto seen_by = std::chrono::steady_clock::now() + 10s;
    while (!detect::sketchup_running() && std::chrono::steady_clock::now() < seen_by) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(detect::sketchup_running());

    ASSERT_TRUE(scene_.click_footer_button()) << "no install button";
    testing_support::Image after;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        std::this_thread::sleep_for(200ms);
        after = scene_.picture();
    } while (warning_pixels(after) == 0 && std::chrono::steady_clock::now() < deadline);
    EXPECT_GT(warning_pixels(after), 0)
        << "no running warning; the picture is in " << keep_picture(after, "running-after.png");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(scene_.service().request_count(Route::package), 0);
    EXPECT_EQ(testing_support::snapshot(scene_.plugins_dir(2023)), tree_2023);
    EXPECT_EQ(testing_support::snapshot(scene_.plugins_dir(2024)), tree_2024);

    scene_.close_window();
    const auto status = program.wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the window was closed";
    EXPECT_TRUE(status->success()) << (status->signalled ? "signal " : "status ") << status->code;
}

// The done view from the keyboard: Return presses 完成, its default button, and Escape closes it
// the same way; the program ends with status 0 either way.
TEST_F(RealWindow, DoneViewClosesWithReturnOrEscape) {
    for (const char* key : {"Return", "Escape"}) {
        SCOPED_TRACE(key);
        ChildProcess& program = scene_.start();
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
            << "no window; stderr: " << scene_.program_stderr();
        wait_for_heading();
        const auto installed = scene_.plugins_dir(2024) / "Korva.rb";
        std::filesystem::remove(installed);
        const auto packages = scene_.service().request_count(Route::package);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (scene_.service().request_count(Route::package) == packages &&
               std::chrono::steady_clock::now() < deadline) {
            scene_.click_footer_button();
            std::this_thread::sleep_for(500ms);
        }
        while (!std::filesystem::exists(installed) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200ms);
        }
        ASSERT_TRUE(std::filesystem::exists(installed))
            << "no install; the picture is in " << keep_picture(scene_.picture(), "done-keys.png");
        std::this_thread::sleep_for(1500ms);  // the done view
        ASSERT_FALSE(program.wait_for(0ms).has_value()) << "ended before the key";

        press(key);
        const auto status = program.wait_for(30s);
        ASSERT_TRUE(status.has_value()) << key << " did not close the done view; the picture is in "
                                        << keep_picture(scene_.picture(), "done-keys.png");
        EXPECT_TRUE(status->success())
            << (status->signalled ? "signal " : "status ") << status->code;
    }
}

namespace {

// The window's query program among the children of the window's process.
std::vector<pid_t> query_programs_of(pid_t window) {
    std::vector<pid_t> found;
    for (const pid_t child : testing_support::children_of(window)) {
        // The name as the system keeps it, cut to 15 bytes.
        if (read_file("/proc/" + std::to_string(child) + "/comm").starts_with("korva-release-q")) {
            found.push_back(child);
        }
    }
    return found;
}

// Whether the process has mapped a library whose file name begins with this.

}  // namespace

// The release query runs in the query program: the ready window, release shown, has mapped
// neither libcurl nor the TLS library it brings; the download maps them.
TEST_F(RealWindow, ShowsTheReleaseWithoutLoadingLibcurlUntilTheDownload) {
    stall_downloads();
    ChildProcess& program = scene_.start();
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
        << "no window; stderr: " << scene_.program_stderr();
    wait_for_heading();
    // The release has come once the query program has answered and gone.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((scene_.service().request_count(Route::query) == 0 ||
            !query_programs_of(program.pid()).empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(scene_.service().request_count(Route::query), 1u);
    std::this_thread::sleep_for(500ms);  // drawn
    EXPECT_FALSE(testing_support::maps_library(program.pid(), "libcurl.so"));
    EXPECT_FALSE(testing_support::maps_library(program.pid(), "libssl.so"));

    // The install button works, so the release was there; the download is this process's own.
    ASSERT_TRUE(start_install()) << "the install did not start; the picture is in "
                                 << keep_picture(scene_.picture(), "window-no-libcurl.png");
    EXPECT_TRUE(testing_support::maps_library(program.pid(), "libcurl.so"));
    scene_.close_window();
    const auto status = program.wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "still running after the window was closed";
    EXPECT_TRUE(status->success());
    EXPECT_EQ(scene_.program_stderr(), "");
}

// A window closed or killed while the release service has not answered takes its query program
// with it at once: nothing of the window goes on asking the service.
TEST_F(RealWindow, TheQueryProgramEndsWithTheWindow) {
    // The orphaned program comes to this process, so that its end can be seen and it is reaped.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct NoSubreaper {
        ~NoSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } restore;
    release_service::Fault silent;
    silent.no_head = true;
    scene_.service().set_fault(Route::query, silent);
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "closed");
        ChildProcess& program = scene_.start();
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
            << "no window; stderr: " << scene_.program_stderr();
        std::vector<pid_t> queries;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (queries.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            queries = query_programs_of(program.pid());
        }
        ASSERT_EQ(queries.size(), 1u) << "no query program under the window";
        const pid_t query = queries.front();
        if (kill) {
            ::kill(program.pid(), SIGKILL);
        } else {
            scene_.close_window();
        }
        ASSERT_TRUE(program.wait_for(30s).has_value()) << "the window did not end";
        // Ended: gone, or a zombie of this process until it is reaped here.
        std::optional<char> state = testing_support::process_state(query);
        for (const auto until = std::chrono::steady_clock::now() + 2s;
             state && *state != 'Z' && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(20ms);
            state = testing_support::process_state(query);
        }
        EXPECT_TRUE(!state || *state == 'Z')
            << "the query program outlived the window in state " << *state;
        ::kill(query, SIGKILL);
        ::waitpid(query, nullptr, 0);
    }
}
