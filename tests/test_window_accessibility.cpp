// The real program read and operated by a screen reader's interface: AT-SPI on a private session
// bus, under Xvfb, with the system Python's pyatspi (tests/support/read_accessible.py).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/installer_scene.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using release_service::Route;
using testing_support::AppearancePortal;
using testing_support::ChildOptions;
using testing_support::ChildProcess;
using testing_support::PrivateBus;
using testing_support::read_file;

namespace {

namespace fs = std::filesystem;

const fs::path kPython = "/usr/bin/python3";  // pyatspi is a package of the system Python
const fs::path kDbusDaemon = "/usr/bin/dbus-daemon";
const fs::path kReader = fs::path(KORVA_SOURCE_DIR) / "tests" / "support" / "read_accessible.py";

// Why the accessibility test cannot run here, or nothing.
std::optional<std::string> missing_tools() {
    if (!fs::exists(kDbusDaemon)) {
        return "dbus-daemon is missing (Debian: dbus-daemon)";
    }
    ChildOptions options;
    options.argv = {kPython.string(), "-c", "import pyatspi"};
    options.env = testing_support::environment_with({});
    const fs::path null = "/dev/null";
    options.stdout_file = null;
    options.stderr_file = null;
    ChildProcess probe(options);
    const auto status = probe.wait_for(30s);
    if (!status || !status->success()) {
        return "pyatspi is missing from " + kPython.string() + " (Debian: python3-pyatspi)";
    }
    return std::nullopt;
}

class Accessibility : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const auto why = missing_tools()) {
            GTEST_SKIP() << *why;
        }
        ASSERT_TRUE(scene_.ready()) << scene_.why_not();
    }

    testing_support::InstallerScene scene_;
};

}  // namespace

// Every view's controls by role and name; a version unticked and 开始安装 pressed by accessible
// actions alone install the ticked version only; the focused and checked events; the progress
// value rising; the done view's result list; 完成 pressed closes the window.
TEST_F(Accessibility, AScreenReaderReadsAndOperatesEveryView) {
    PrivateBus bus(scene_.scratch());
    ASSERT_TRUE(bus.running()) << read_file(scene_.scratch() / "dbus.err");
    // Slow enough that the progress is seen rising: the sample package in about three seconds.
    release_service::Fault slow;
    slow.delivery = release_service::Throttle{600};
    scene_.service().set_fault(Route::package, slow);

    ChildProcess& program = scene_.start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
        << "no window; stderr: " << scene_.program_stderr();

    ChildOptions reader;
    reader.argv = {kPython.string(), kReader.string()};
    reader.env = testing_support::environment_with({{"DISPLAY", scene_.display()},
                                                    {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                    {"PYTHONDONTWRITEBYTECODE", "1"}});
    reader.stdout_file = scene_.scratch() / "reader.out";
    reader.stderr_file = scene_.scratch() / "reader.err";
    ChildProcess read(reader);
    const auto read_status = read.wait_for(180s);
    const std::string said =
        read_file(scene_.scratch() / "reader.out") + read_file(scene_.scratch() / "reader.err");
    ASSERT_TRUE(read_status.has_value()) << "the reader did not finish:\n" << said;
    ASSERT_TRUE(read_status->success()) << said << "\nprogram: " << scene_.program_stderr();
    std::cout << said;

    // 完成, pressed by its action, closed the window.
    const auto status = program.wait_for(30s);
    ASSERT_TRUE(status.has_value()) << "still running after 完成 was pressed";
    EXPECT_TRUE(status->success());
    EXPECT_EQ(scene_.program_stderr(), "");
    EXPECT_TRUE(fs::exists(scene_.plugins_dir(2024) / "Korva.rb"));
    EXPECT_EQ(read_file(scene_.plugins_dir(2023) / "Korva" / "release_manifest.json"),
              R"({"plugin_version": "1.2.0"})");
}

namespace {

// User and system CPU time of a process so far, in clock ticks.
long cpu_ticks(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) {
            ticks += std::stol(field);
        }
    }
    return ticks;
}

}  // namespace

// With a screen reader's client listening to every event, a window at rest stays at rest: the
// bridge wakes the run loop only when it has work, and no frame is drawn for it.
TEST_F(Accessibility, AnIdleWindowStaysIdleWithTheBridgeOn) {
    PrivateBus bus(scene_.scratch());
    ASSERT_TRUE(bus.running()) << read_file(scene_.scratch() / "dbus.err");
    ChildProcess& program = scene_.start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
        << "no window; stderr: " << scene_.program_stderr();
    ChildOptions listener;
    listener.argv = {kPython.string(), "-c",
                     "import pyatspi\n"
                     "d = pyatspi.Registry.getDesktop(0)\n"
                     "assert any(d.getChildAtIndex(i).name == 'Korva 安装程序'"
                     " for i in range(d.childCount))\n"
                     "print('reading', flush=True)\n"
                     "pyatspi.Registry.registerEventListener(lambda e: None, 'object:')\n"
                     "pyatspi.Registry.start()\n"};
    listener.env = testing_support::environment_with(
        {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"DISPLAY", scene_.display()}});
    listener.stdout_file = scene_.scratch() / "listener.out";
    listener.stderr_file = scene_.scratch() / "listener.err";
    ChildProcess reader(listener);
    for (int i = 0; i < 400 && read_file(scene_.scratch() / "listener.out").empty(); ++i) {
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_EQ(read_file(scene_.scratch() / "listener.out"), "reading\n")
        << read_file(scene_.scratch() / "listener.err");
    std::this_thread::sleep_for(3s);  // the release has arrived and the frames after it have run
    const long before = cpu_ticks(program.pid());
    std::this_thread::sleep_for(5s);
    EXPECT_LE(cpu_ticks(program.pid()) - before, 1) << "CPU ticks of 10 ms over 5 s at rest";
}

// The folder dialog, a program of its own, keeps GTK's accessibility: a screen reader finds the
// dialog by its role and title beside the window's tree, which GTK in the same process would hide.
TEST_F(Accessibility, TheFolderDialogIsReadAsAFileChooser) {
    PrivateBus bus(scene_.scratch());
    ASSERT_TRUE(bus.running()) << read_file(scene_.scratch() / "dbus.err");
    const auto env = testing_support::environment_with({{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                                        {"DISPLAY", scene_.display()},
                                                        {"HOME", scene_.home().string()},
                                                        {"GSETTINGS_BACKEND", "memory"}});
    ChildOptions dialog_options;
    dialog_options.argv = {std::string(KORVA_BINARY_DIR) + "/korva-folder-dialog",
                           "选择 SketchUp 的 Plugins 目录"};
    dialog_options.env = env;
    dialog_options.stdout_file = scene_.scratch() / "dialog.out";
    dialog_options.stderr_file = scene_.scratch() / "dialog.err";
    ChildProcess dialog(dialog_options);
    ChildOptions reader;
    reader.argv = {kPython.string(), "-c",
                   "import pyatspi, sys, time\n"
                   "for _ in range(200):\n"
                   "    d = pyatspi.Registry.getDesktop(0)\n"
                   "    for a in (d.getChildAtIndex(i) for i in range(d.childCount)):\n"
                   "        for w in (a.getChildAtIndex(j) for j in range(a.childCount)):\n"
                   "            if w.getRole() == pyatspi.ROLE_FILE_CHOOSER:\n"
                   "                print(a.name + ': ' + w.name)\n"
                   "                sys.exit(0)\n"
                   "    time.sleep(0.1)\n"
                   "sys.exit(1)\n"};
    reader.env = env;
    reader.stdout_file = scene_.scratch() / "reader.out";
    reader.stderr_file = scene_.scratch() / "reader.err";
    ChildProcess read(reader);
    const auto status = read.wait_for(60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success()) << read_file(scene_.scratch() / "reader.err");
    EXPECT_EQ(read_file(scene_.scratch() / "reader.out"),
              "korva-folder-dialog: 选择 SketchUp 的 Plugins 目录\n");
}

// While the folder dialog's program is open, the window's thread waits for its answer; the
// screen reader still reads the window meanwhile, and a dialog that ends without an answer is a
// cancel.
TEST_F(Accessibility, TheWindowIsReadWhileTheFolderDialogIsOpen) {
    PrivateBus bus(scene_.scratch());
    ASSERT_TRUE(bus.running()) << read_file(scene_.scratch() / "dbus.err");
    ChildProcess& program = scene_.start(
        {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"GSETTINGS_BACKEND", "memory"}});
    ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
        << "no window; stderr: " << scene_.program_stderr();
    ChildOptions reader;
    reader.argv = {
        kPython.string(),
        (fs::path(KORVA_SOURCE_DIR) / "tests" / "support" / "read_while_picking.py").string()};
    reader.env = testing_support::environment_with(
        {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"DISPLAY", scene_.display()}});
    reader.stdout_file = scene_.scratch() / "reader.out";
    reader.stderr_file = scene_.scratch() / "reader.err";
    ChildProcess read(reader);
    const auto status = read.wait_for(120s);
    const std::string said =
        read_file(scene_.scratch() / "reader.out") + read_file(scene_.scratch() / "reader.err");
    ASSERT_TRUE(status.has_value()) << said;
    EXPECT_TRUE(status->success()) << said;
    EXPECT_FALSE(program.wait_for(0ms).has_value()) << "the window ended";
    scene_.close_window();
    const auto ended = program.wait_for(30s);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->success());
}

// Without a session bus there is no accessibility bus either: the window runs on as before and
// says nothing about it.
TEST_F(Accessibility, TheWindowRunsWithoutASessionBus) {
    const fs::path runtime = scene_.scratch() / "runtime";
    fs::create_directories(runtime);
    ChildProcess& program = scene_.start(
        {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", runtime.string()}});
    ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
        << "no window; stderr: " << scene_.program_stderr();
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(program.wait_for(0ms).has_value()) << "the window ended by itself";
    scene_.close_window();
    const auto status = program.wait_for(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());
    EXPECT_EQ(scene_.program_stderr(), "");
}

namespace {

// The libraries of the bridge to the screen reader and of the appearance portal: none of them is
// loaded by the window's start.
constexpr std::array<const char*, 6> kBusLibraries = {"libatk-bridge-2.0.so", "libatk-1.0.so",
                                                      "libatspi.so",          "libglib-2.0.so",
                                                      "libdbus-1.so",         "libgobject-2.0.so"};

// Which of kBusLibraries the process has mapped now.
std::vector<std::string> bus_libraries_mapped(pid_t pid) {
    std::vector<std::string> found;
    for (const char* library : kBusLibraries) {
        if (testing_support::maps_library(pid, library)) {
            found.emplace_back(library);
        }
    }
    return found;
}

}  // namespace

// Without a session bus the window never loads the bridge's libraries nor D-Bus; with one, they
// come once the window is shown, for the screen reader and the appearance portal.
TEST_F(Accessibility, TheBusLibrariesAreLoadedOnlyWithASessionBus) {
    const fs::path runtime = scene_.scratch() / "runtime";
    fs::create_directories(runtime);
    {
        ChildProcess& program = scene_.start(
            {{"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", runtime.string()}});
        ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
            << "no window; stderr: " << scene_.program_stderr();
        std::this_thread::sleep_for(1s);  // past the first frames, where the bridge would start
        EXPECT_EQ(bus_libraries_mapped(program.pid()), std::vector<std::string>{});
        scene_.close_window();
        ASSERT_TRUE(program.wait_for(30s).has_value());
    }
    PrivateBus bus(scene_.scratch());
    ASSERT_TRUE(bus.running()) << read_file(scene_.scratch() / "dbus.err");
    ChildProcess& program = scene_.start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(scene_.wait_for_window(60s).has_value())
        << "no window; stderr: " << scene_.program_stderr();
    std::vector<std::string> mapped;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         mapped.size() < kBusLibraries.size() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
        mapped = bus_libraries_mapped(program.pid());
    }
    EXPECT_EQ(mapped.size(), kBusLibraries.size());
    scene_.close_window();
    ASSERT_TRUE(program.wait_for(30s).has_value());
}

// The window takes the desktop's light or dark setting from the settings portal at start, and
// follows it when the user switches.
TEST_F(Accessibility, TheWindowFollowsTheDesktopsLightOrDarkSetting) {
    PrivateBus bus(scene_.scratch());
    ASSERT_TRUE(bus.running()) << read_file(scene_.scratch() / "dbus.err");
    AppearancePortal portal(bus, scene_.scratch(), "light");
    ASSERT_TRUE(portal.running()) << portal.error();

    ChildProcess& program = scene_.start({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    const auto at = scene_.wait_for_window(60s);
    ASSERT_TRUE(at.has_value()) << "no window; stderr: " << scene_.program_stderr();
    // The ground beside the body's text: the light palette's, then the dark one's.
    const auto ground = [&] {
        const auto picture = scene_.picture();
        const std::uint8_t* p = picture.pixel(4, at->height / 2);
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    const auto becomes = [&](std::array<int, 3> colour) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ground() != colour && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
        return ground() == colour;
    };
    EXPECT_TRUE(becomes({246, 246, 247})) << "not light: " << ground()[0];
    portal.switch_appearance();  // the user switches to dark
    EXPECT_TRUE(becomes({19, 20, 22})) << "not dark: " << ground()[0];
    portal.switch_appearance();
    EXPECT_TRUE(becomes({246, 246, 247})) << "not light again: " << ground()[0];

    scene_.close_window();
    const auto status = program.wait_for(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->success());
    EXPECT_EQ(scene_.program_stderr(), "");
}
