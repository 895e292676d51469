// korva-bench-window [--program PATH --ca-dir DIR] [--peer PATH] [--runs N]
//
// Measures the real window on a headless X server beside its peer, a bare Dear ImGui window on
// the same libraries (korva-bench-bare-window, or --peer), and xlogo (x11-apps) for scale.
//  - start: from starting the process to its first drawn frame (the window is no longer one
//    colour) and, for the installer, to the heading's Chinese characters being drawn;
//  - idle CPU: user + system time over 10 s once the window is ready and untouched;
//  - memory: resident set of the ready window (and the installer's peak);
//  - spinner CPU: the same while the installer waits for a release service that never answers;
//  - the same start, memory and idle CPU with the screen reader's bridge on: the installer on a
//    session bus of its own where the accessibility bus and registry run and a client listens to
//    every object event, as a screen reader does; and with it off (no session bus).
//  - with --install-package P: from the click on 开始安装 to the done view, the service offering
//    P, into the scene's two Plugins folders (one empty, one with an older Korva).
// The installer runs against the local release service with the sample package. By default it
// is the development program of this build; pass an optimised one with --program and the
// development CA it trusts with --ca-dir.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/installer_scene.hpp"
#include "support/private_bus.hpp"
#include "support/temp_dir.hpp"
#include "support/window_picture.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using release_service::Route;
using testing_support::InstallerScene;

namespace {

struct StartTimes {
    double first_frame_ms = 0;
    double text_ms = 0;  // the installer only
};

// User plus system CPU time of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoull(field);
        } else if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A line of /proc/<pid>/status in MiB, e.g. "VmRSS" (resident now) or "VmHWM" (resident peak).
double status_mib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key + ":")) {
            return std::stod(line.substr(key.size() + 1)) / 1024.0;  // given in kB
        }
    }
    return 0;
}

double cpu_over(pid_t pid, std::chrono::seconds span) {
    const double before = cpu_seconds(pid);
    std::this_thread::sleep_for(span);
    return cpu_seconds(pid) - before;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Polls the screen until the window titled `title` shows something other than one colour, and
// optionally until its heading's Chinese is drawn.
std::optional<StartTimes> time_start(testing_support::XClient& client, const std::string& title,
                                     Clock::time_point started, bool wait_for_text) {
    StartTimes times;
    const auto deadline = started + 60s;
    std::optional<unsigned long> window;
    while (Clock::now() < deadline) {
        if (!window) {
            window = client.find_window(title);
        }
        if (window) {
            const auto at = client.geometry(*window);
            if (!at) {
                window.reset();  // gone again
            } else {
                const auto picture = client.screenshot(*at);
                // When the picture was taken: looking for text in it takes a while.
                const double taken_ms = ms_since(started);
                if (times.first_frame_ms == 0 && !picture.rgb.empty() && !picture.uniform()) {
                    times.first_frame_ms = taken_ms;
                }
                if (times.first_frame_ms > 0 &&
                    (!wait_for_text || testing_support::cjk_glyphs_in_first_line(picture) >= 3.5)) {
                    times.text_ms = taken_ms;
                    return times;
                }
            }
        }
        std::this_thread::sleep_for(2ms);
    }
    return std::nullopt;
}

// The window of a stopped program goes once the server has seen the connection close.
void wait_until_gone(testing_support::XClient& client, const std::string& title) {
    const auto deadline = Clock::now() + 10s;
    while (client.find_window(title) && Clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One start of a program: its start times and, once ready, its memory (and on request its idle
// CPU).
struct Sample {
    StartTimes times;
    double rss_mib = 0;
    double peak_mib = 0;
    double idle_s = 0;
};

// Waits for the started program's window, lets it settle, reads its memory (and idle CPU), and
// stops it.
std::optional<Sample> sample(InstallerScene& scene, testing_support::ChildProcess& program,
                             const std::string& title, Clock::time_point started,
                             bool wait_for_text, bool measure_idle) {
    const auto times = time_start(scene.client(), title, started, wait_for_text);
    if (!times) {
        return std::nullopt;
    }
    Sample result;
    result.times = *times;
    // Ready and untouched: for the installer, the release has arrived and the frames after it
    // have run.
    std::this_thread::sleep_for(3s);
    if (measure_idle) {
        result.idle_s = cpu_over(program.pid(), 10s);
    }
    result.rss_mib = status_mib(program.pid(), "VmRSS");
    result.peak_mib = status_mib(program.pid(), "VmHWM");
    program.stop(SIGTERM);
    wait_until_gone(scene.client(), title);
    return result;
}

std::optional<Sample> sample_peer(InstallerScene& scene, const std::vector<std::string>& argv,
                                  const std::string& title, bool measure_idle) {
    testing_support::ChildOptions options;
    options.argv = argv;
    options.env = testing_support::environment_with({{"DISPLAY", scene.display()}});
    options.stderr_file = "/dev/null";
    const auto started = Clock::now();
    testing_support::ChildProcess peer(options);
    return sample(scene, peer, title, started, false, measure_idle);
}

// The samples of one program; the medians of its measures.
struct Series {
    std::vector<Sample> samples;

    template <class Field>
    double median_of(Field field) const {
        std::vector<double> values;
        for (const auto& one : samples) {
            values.push_back(field(one));
        }
        return median(values);
    }
    double first_frame_ms() const {
        return median_of([](const Sample& one) { return one.times.first_frame_ms; });
    }
    double rss_mib() const {
        return median_of([](const Sample& one) { return one.rss_mib; });
    }
    double idle_s() const { return samples.empty() ? 0 : samples.front().idle_s; }
};

// One installation in a fresh scene: the window started and ready (the release has arrived and
// the frames after it have run), then a click on 开始安装. Done is the moment the window first
// showed the picture it then keeps: taken every few milliseconds, each picture is compared with
// the one before, until the package has been fetched and nothing has changed for 1.5 s. The click
// counts from the button's release, when a button acts; the pictures start 60 ms later, when the
// click returns, and each is taken after the moment it stands for by up to its own few ms.
std::optional<double> time_install(const InstallerScene::Options& options,
                                   const std::filesystem::path& package,
                                   const std::map<std::string, std::optional<std::string>>& env) {
    InstallerScene scene(options);
    if (!scene.ready()) {
        std::fprintf(stderr, "%s\n", scene.why_not().c_str());
        return std::nullopt;
    }
    release_service::Package offered;
    offered.file = package;
    offered.version = "9.9.9";
    offered.notes = "修复了若干问题";
    scene.service().set_package(offered);
    auto& program = scene.start(env);
    std::optional<testing_support::WindowGeometry> at;
    if (!time_start(scene.client(), testing_support::kWindowTitle, Clock::now(), true) ||
        !(at = scene.wait_for_window(10s))) {
        std::fprintf(stderr, "installer: no drawn window: %s\n", scene.program_stderr().c_str());
        return std::nullopt;
    }
    const auto answered_by = Clock::now() + 30s;
    while (scene.service().request_count(Route::query) == 0 && Clock::now() < answered_by) {
        std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(1s);
    Clock::time_point clicked;
    if (!scene.click_footer_button(&clicked)) {
        std::fprintf(stderr, "installer: no 开始安装 button\n");
        return std::nullopt;
    }
    std::size_t last = 0;
    double changed_ms = 0;
    while (ms_since(clicked) < 60'000) {
        // The window's part of the screen only: the whole screen takes tens of milliseconds.
        const auto picture = scene.client().screenshot(*at);
        const double taken_ms = ms_since(clicked);
        const std::size_t seen = std::hash<std::string_view>{}(std::string_view(
            reinterpret_cast<const char*>(picture.rgb.data()), picture.rgb.size()));
        if (seen != last) {
            last = seen;
            changed_ms = taken_ms;
        } else if (taken_ms - changed_ms > 1500 &&
                   scene.service().request_count(Route::package) > 0) {
            program.stop(SIGTERM);
            return changed_ms;
        }
        std::this_thread::sleep_for(2ms);
    }
    std::fprintf(stderr, "installer: no done view within a minute\n");
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    InstallerScene::Options options;
    std::filesystem::path bare_window =
        std::filesystem::path(argv[0]).parent_path() / "korva-bench-bare-window";
    int runs = 5;
    std::filesystem::path install_package;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--program") {
            options.program = argv[i + 1];
        } else if (option == "--ca-dir") {
            options.ca_dir = argv[i + 1];
        } else if (option == "--peer") {
            bare_window = argv[i + 1];
        } else if (option == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--install-package") {
            install_package = argv[i + 1];
        }
    }
    if (!install_package.empty()) {
        // No session bus: the window as most start it, without the screen reader's bridge.
        testing_support::TempDir runtime;
        const std::map<std::string, std::optional<std::string>> env = {
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
            {"XDG_RUNTIME_DIR", runtime.path().string()}};
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            const auto one = time_install(options, install_package, env);
            if (!one) {
                return 1;
            }
            times.push_back(*one);
        }
        std::sort(times.begin(), times.end());
        std::printf(
            "| 开始安装 to the done view, %s (%ju KiB) | median %.0f ms | %.0f–%.0f ms, %d runs "
            "|\n",
            install_package.filename().c_str(),
            static_cast<std::uintmax_t>(std::filesystem::file_size(install_package) / 1024),
            median(times), times.front(), times.back(), runs);
        return 0;
    }

    InstallerScene scene(options);
    if (!scene.ready()) {
        std::fprintf(stderr, "%s\n", scene.why_not().c_str());
        return 1;
    }
    // The screen reader's side: a session bus of its own, on which D-Bus activation starts the
    // accessibility bus and registry, and a client listening to every object event.
    testing_support::TempDir bus_folder;
    testing_support::PrivateBus bus(bus_folder.path());
    const std::filesystem::path no_bus = bus_folder.path() / "runtime";
    std::filesystem::create_directories(no_bus);
    const std::map<std::string, std::optional<std::string>> bridge_off = {
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}, {"XDG_RUNTIME_DIR", no_bus.string()}};
    const std::map<std::string, std::optional<std::string>> bridge_on = {
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    std::unique_ptr<testing_support::ChildProcess> listener;
    // The programs take turns, so that whatever else the machine does during the run weighs on
    // each of them alike.
    Series korva, korva_bridge, bare, xlogo;
    for (int run = 0; run < runs; ++run) {
        const bool idle = run == 0;
        auto started = Clock::now();
        auto& program = scene.start(bridge_off);
        auto one = sample(scene, program, testing_support::kWindowTitle, started, true, idle);
        if (!one) {
            std::fprintf(stderr, "installer: no drawn window: %s\n",
                         scene.program_stderr().c_str());
            return 1;
        }
        korva.samples.push_back(*one);
        started = Clock::now();
        auto& bridged = scene.start(bridge_on);
        if (!listener) {
            // Once the bus has its registry: a client like a screen reader, for the whole run.
            testing_support::ChildOptions reader;
            reader.argv = {"/usr/bin/python3", "-c",
                           "import pyatspi\n"
                           "pyatspi.Registry.registerEventListener(lambda e: None, 'object:')\n"
                           "pyatspi.Registry.start()\n"};
            reader.env = testing_support::environment_with(
                {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"DISPLAY", scene.display()}});
            reader.stdout_file = "/dev/null";
            reader.stderr_file = "/dev/null";
            listener = std::make_unique<testing_support::ChildProcess>(reader);
        }
        one = sample(scene, bridged, testing_support::kWindowTitle, started, true, idle);
        if (!one) {
            std::fprintf(stderr, "installer with the bridge: no drawn window: %s\n",
                         scene.program_stderr().c_str());
            return 1;
        }
        korva_bridge.samples.push_back(*one);
        one = sample_peer(scene, {bare_window.string()}, "bare", idle);
        if (!one) {
            std::fprintf(stderr, "%s: no drawn window\n", bare_window.c_str());
            return 1;
        }
        bare.samples.push_back(*one);
        one = sample_peer(scene, {"xlogo", "-geometry", "680x560+0+0", "-title", "xlogo"}, "xlogo",
                          idle);
        if (!one) {
            std::fprintf(stderr, "xlogo: no drawn window\n");
            return 1;
        }
        xlogo.samples.push_back(*one);
    }

    double korva_spinner = 0;
    {
        release_service::Fault silent;
        silent.no_head = true;
        scene.service().set_fault(Route::query, silent);
        auto& program = scene.start(bridge_off);
        time_start(scene.client(), testing_support::kWindowTitle, Clock::now(), true);
        std::this_thread::sleep_for(2s);
        korva_spinner = cpu_over(program.pid(), 10s);
        program.stop(SIGTERM);
        scene.service().clear_faults();
    }

    const double first = korva.first_frame_ms();
    const double bare_first = bare.first_frame_ms();
    std::printf("runs: %d, taking turns (medians); release builds on one headless X server\n\n",
                runs);
    std::printf("| measure | installer | bare window | installer vs bare | xlogo |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| start to first complete frame | %.1f ms | %.1f ms | %.2f x | %.1f ms |\n", first,
                bare_first, bare_first > 0 ? first / bare_first : 0.0, xlogo.first_frame_ms());
    std::printf("| start to Chinese drawn | %.1f ms | | | |\n",
                korva.median_of([](const Sample& one) { return one.times.text_ms; }));
    std::printf(
        "| resident memory, ready | %.1f MiB (peak %.1f) | %.1f MiB | %+.1f MiB | %.1f MiB |\n",
        korva.rss_mib(), korva.median_of([](const Sample& one) { return one.peak_mib; }),
        bare.rss_mib(), korva.rss_mib() - bare.rss_mib(), xlogo.rss_mib());
    std::printf("| idle CPU over 10 s | %.3f s | %.3f s | | %.3f s |\n", korva.idle_s(),
                bare.idle_s(), xlogo.idle_s());
    std::printf("| spinner CPU over 10 s | %.3f s (%.1f%% of a core) | | | |\n", korva_spinner,
                korva_spinner * 10.0);
    const double bridged_first = korva_bridge.first_frame_ms();
    std::printf(
        "\nThe screen reader's bridge (a session bus with the accessibility bus, the registry "
        "and a client listening to every object event):\n\n");
    std::printf("| measure | bridge off | bridge on | on vs off |\n");
    std::printf("|---|---|---|---|\n");
    std::printf("| start to first complete frame | %.1f ms | %.1f ms | %+.1f %% |\n", first,
                bridged_first, first > 0 ? (bridged_first / first - 1.0) * 100.0 : 0.0);
    std::printf("| resident memory, ready | %.1f MiB | %.1f MiB | %+.1f MiB |\n", korva.rss_mib(),
                korva_bridge.rss_mib(), korva_bridge.rss_mib() - korva.rss_mib());
    std::printf("| idle CPU over 10 s | %.3f s | %.3f s | |\n", korva.idle_s(),
                korva_bridge.idle_s());
    return 0;
}
