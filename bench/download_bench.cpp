// Downloads one package with net::download, as the install run does, for bench/download.sh and
// bench/run.sh. The destination is replaced, never continued.
//
//   korva-bench-download URL DESTINATION CA_PEM SIZE
//
// Trusts only the given CA. A second thread takes the Progress messages off the channel every
// 100 ms, as the window does each frame. Prints the byte count on success.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/run.hpp"
#include "net/api.hpp"

using namespace engine;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: korva-bench-download URL DESTINATION CA_PEM SIZE\n", stderr);
        return 2;
    }
    net::Endpoint endpoint;
    std::ifstream ca(argv[3], std::ios::binary);
    std::ostringstream roots;
    roots << ca.rdbuf();
    endpoint.trusted_roots = roots.str();

    Release release;
    release.version = "bench";
    auto [tx, rx] = make_channel<Msg>();
    std::atomic<bool> finished = false;
    std::size_t messages = 0;
    std::thread window([&] {
        while (!finished) {
            while (rx.try_recv()) {
                ++messages;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        while (rx.try_recv()) {
            ++messages;
        }
    });

    release.size = std::strtoull(argv[4], nullptr, 10);
    const net::ProgressFn on_progress = [&](std::uint64_t bytes_done) {
        tx.send(install_progress::downloading(release, bytes_done));
    };
    // Every round downloads the whole body: a file a previous round left would be taken as it is.
    std::error_code ignored;
    std::filesystem::remove(argv[2], ignored);
    const auto done = net::download(argv[1], argv[2], release.size, on_progress, endpoint);
    finished = true;
    window.join();
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().c_str());
        return 1;
    }
    std::printf("%llu bytes, %zu progress messages\n", static_cast<unsigned long long>(*done),
                messages);
    return 0;
}
