// The cost of checking a release answer's signature: the header parsed, the key found by its id
// and the Ed25519 signature verified over a release document of the usual size, many times over.
//
//   korva-bench-verify-release [rounds]
//
// Prints the mean time of one check in microseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "net/internal/signature.hpp"
#include "release_signing.hpp"

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20'000;
    if (rounds <= 0) {
        std::fputs("usage: korva-bench-verify-release [rounds]\n", stderr);
        return 2;
    }
    const auto key = release_signing::SigningKey::generate();
    const auto second = release_signing::SigningKey::generate();
    const std::string document =
        R"({"success":true,"data":{"version":"3.2.0","fileName":"korva-3.2.0.rbz",)"
        R"("size":48213377,"sha256":"3b1f0c4e9d2a7f5c8e6b0a1d4c7f9e2b5a8d1c4f7e0b3a6d9c2f5e8b1a4d7c0f",)"
        R"("downloadUrl":"https://cdn.korva.example/releases/korva-3.2.0.rbz",)"
        R"("notes":"新增：一次安装到多个 SketchUp 版本；修复若干问题。","serial":42,)"
        R"("expires":"2027-01-31T00:00:00Z","product":"korva","platform":"macos"}})";
    const std::vector<std::string> headers = {key.header_value(document)};
    // The signing key second, as during a key change: its id is compared after the first's.
    const std::vector<std::string> keys = {second.public_key(), key.public_key()};

    long verified = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) {
        verified += net::signature::check(headers, document, keys).has_value() ? 1 : 0;
    }
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    if (verified != rounds) {
        std::fputs("korva-bench-verify-release: a signature did not verify\n", stderr);
        return 1;
    }
    std::printf("%ld checks of a %zu-byte document: %.1f µs each\n", rounds, document.size(),
                took.count() / static_cast<double>(rounds));
    return 0;
}
