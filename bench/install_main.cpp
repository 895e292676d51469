// One whole install run as both programs run it, for bench/run.sh: the engine's run from the
// release service (the query, the download, the size and digest checks, and the installation into
// every Plugins folder given), on the engine's worker, its messages taken as they come.
//
//   korva-bench-install BASE_URL CA_PEM TEMP_ROOT PLUGINS_DIR...
//
// Trusts only the given CA. Prints the result lines; exits 1 with the message on failure.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/run.hpp"

using namespace engine;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fputs("usage: korva-bench-install BASE_URL CA_PEM TEMP_ROOT PLUGINS_DIR...\n", stderr);
        return 2;
    }
    Environment env;
    env.endpoint.base_url = argv[1];
    std::ifstream ca(argv[2], std::ios::binary);
    std::ostringstream roots;
    roots << ca.rdbuf();
    env.endpoint.trusted_roots = roots.str();
    env.temp_root = argv[3];
    InstallRequest request;
    for (int i = 4; i < argc; ++i) {
        request.destinations.push_back(Destination{argv[i], std::nullopt, std::nullopt});
    }

    auto [tx, rx] = make_channel<Msg>();
    auto job = start_install(std::move(request), env, tx);
    RunReport report;
    for (;;) {
        auto msg = rx.recv_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
        if (auto* done = msg ? std::get_if<Finished>(&*msg) : nullptr) {
            report = std::move(done->report);
            break;
        }
    }
    job.wait();
    if (!report.all_done()) {
        const auto* failed = report.first_failed();
        std::fprintf(stderr, "%s\n",
                     (report.failure ? *report.failure
                      : failed       ? failed->message
                                     : "")
                         .c_str());
        return 1;
    }
    for (const std::string& line : report.done_lines()) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}
