// One whole install run as the window's worker does it, for bench/run.sh: the release query and
// the download from a release service, the size and digest checks, and the installation into
// every Plugins folder given.
//
//   korva-bench-install BASE_URL CA_PEM TEMP_ROOT PLUGINS_DIR...
//
// Trusts only the given CA. A second thread takes the messages off the channel every 100 ms, as
// the window does each frame. Prints the result lines; exits 1 with the message on failure.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/install_run.hpp"
#include "net/api.hpp"

using namespace engine;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: korva-bench-install BASE_URL CA_PEM TEMP_ROOT PLUGINS_DIR...\n", stderr);
        return 2;
    }
    net::Endpoint endpoint;
    endpoint.base_url = argv[1];
    std::ifstream ca(argv[2], std::ios::binary);
    std::ostringstream roots;
    roots << ca.rdbuf();
    endpoint.trusted_roots = roots.str();
    const std::filesystem::path temp_root = argv[3];
    const std::vector<std::filesystem::path> destinations(argv + 4, argv + argc);

    auto [tx, rx] = make_channel<Msg>();
    std::atomic<bool> finished = false;
    std::thread window([&] {
        while (!finished) {
            while (rx.try_recv()) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    std::expected<std::vector<std::string>, RunFailure> outcome;
    if (auto release = net::fetch_release("bench", endpoint)) {
        outcome = run_install(*release, destinations, {}, tx, endpoint, temp_root);
    } else {
        outcome = std::unexpected(RunFailure{release.error(), {}});
    }
    finished = true;
    window.join();
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().message.c_str());
        return 1;
    }
    for (const std::string& line : *outcome) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
