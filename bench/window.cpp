// korva-bench-window [--program PATH --ca-dir DIR] [--peer PATH] [--runs N]
//
// Measures the real window on a headless X server beside its peer, a bare Dear ImGui window on
// the same libraries (korva-bench-bare-window, or --peer), and xlogo (x11-apps) for scale.
//  - start: from starting the process to its first drawn frame (the window is no longer one
//    colour) and, for the installer, to the heading's Chinese characters being drawn;
//  - idle CPU: user + system time over 10 s once the window is ready and untouched;
//  - memory: resident set of the ready window (and the installer's peak);
//  - spinner CPU: the same while the installer waits for a release service that never answers.
// The installer runs against the local release service with the sample package. By default it
// is the development program of this build; pass an optimised one with --program and the
// development CA it trusts with --ca-dir.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/installer_scene.hpp"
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
                if (times.first_frame_ms == 0 && !picture.rgb.empty() && !picture.uniform()) {
                    times.first_frame_ms = ms_since(started);
                }
                if (times.first_frame_ms > 0 &&
                    (!wait_for_text || testing_support::cjk_glyphs_in_first_line(picture) >= 3.5)) {
                    times.text_ms = ms_since(started);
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

struct Peer {
    bool ok = false;
    double first_ms = 0;  // median
    double idle_s = 0;
    double rss_mib = 0;
};

// Starts a peer program `runs` times on the scene's display: its start time to the first drawn
// frame, and on the first run its idle CPU and resident memory once ready.
Peer measure_peer(InstallerScene& scene, const std::vector<std::string>& argv,
                  const std::string& title, int runs) {
    Peer result;
    std::vector<double> first;
    for (int run = 0; run < runs; ++run) {
        testing_support::ChildOptions peer_options;
        peer_options.argv = argv;
        peer_options.env = testing_support::environment_with({{"DISPLAY", scene.display()}});
        peer_options.stderr_file = "/dev/null";
        const auto started = Clock::now();
        testing_support::ChildProcess peer(peer_options);
        const auto times = time_start(scene.client(), title, started, false);
        if (!times) {
            std::fprintf(stderr, "%s: no drawn window\n", argv.front().c_str());
            return result;
        }
        first.push_back(times->first_frame_ms);
        if (run == 0) {
            std::this_thread::sleep_for(3s);
            result.idle_s = cpu_over(peer.pid(), 10s);
            result.rss_mib = status_mib(peer.pid(), "VmRSS");
        }
        peer.stop(SIGTERM);
        wait_until_gone(scene.client(), title);
    }
    result.first_ms = median(first);
    result.ok = true;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    InstallerScene::Options options;
    std::filesystem::path bare_window =
        std::filesystem::path(argv[0]).parent_path() / "korva-bench-bare-window";
    int runs = 5;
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
        }
    }

    InstallerScene scene(options);
    if (!scene.ready()) {
        std::fprintf(stderr, "%s\n", scene.why_not().c_str());
        return 1;
    }
    std::vector<double> korva_first, korva_text;
    double korva_idle = 0, korva_spinner = 0;
    double korva_rss = 0, korva_peak = 0;

    for (int run = 0; run < runs; ++run) {
        const auto started = Clock::now();
        auto& program = scene.start();
        const auto times = time_start(scene.client(), testing_support::kWindowTitle, started, true);
        if (!times) {
            std::fprintf(stderr, "installer: no drawn window: %s\n",
                         scene.program_stderr().c_str());
            return 1;
        }
        korva_first.push_back(times->first_frame_ms);
        korva_text.push_back(times->text_ms);
        if (run == 0) {
            // Ready and untouched: the release has arrived and the frames after it have run.
            std::this_thread::sleep_for(3s);
            korva_idle = cpu_over(program.pid(), 10s);
            korva_rss = status_mib(program.pid(), "VmRSS");
            korva_peak = status_mib(program.pid(), "VmHWM");
        }
        program.stop(SIGTERM);
        wait_until_gone(scene.client(), testing_support::kWindowTitle);
    }

    const Peer bare = measure_peer(scene, {bare_window.string()}, "bare", runs);
    const Peer xlogo = measure_peer(scene, {"xlogo", "-geometry", "680x560+0+0", "-title", "xlogo"},
                                    "xlogo", runs);
    if (!bare.ok || !xlogo.ok) {
        return 1;
    }

    {
        release_service::Fault silent;
        silent.no_head = true;
        scene.service().set_fault(Route::query, silent);
        auto& program = scene.start();
        time_start(scene.client(), testing_support::kWindowTitle, Clock::now(), true);
        std::this_thread::sleep_for(2s);
        korva_spinner = cpu_over(program.pid(), 10s);
        program.stop(SIGTERM);
        scene.service().clear_faults();
    }

    const double first = median(korva_first);
    std::printf("runs: %d (medians); release builds on one headless X server\n\n", runs);
    std::printf("| measure | installer | bare window | installer vs bare | xlogo |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| start to first complete frame | %.1f ms | %.1f ms | %.2f x | %.1f ms |\n", first,
                bare.first_ms, bare.first_ms > 0 ? first / bare.first_ms : 0.0, xlogo.first_ms);
    std::printf("| start to Chinese drawn | %.1f ms | | | |\n", median(korva_text));
    std::printf(
        "| resident memory, ready | %.1f MiB (peak %.1f) | %.1f MiB | %+.1f MiB | %.1f MiB |\n",
        korva_rss, korva_peak, bare.rss_mib, korva_rss - bare.rss_mib, xlogo.rss_mib);
    std::printf("| idle CPU over 10 s | %.3f s | %.3f s | | %.3f s |\n", korva_idle, bare.idle_s,
                xlogo.idle_s);
    std::printf("| spinner CPU over 10 s | %.3f s (%.1f%% of a core) | | | |\n", korva_spinner,
                korva_spinner * 10.0);
    return 0;
}
