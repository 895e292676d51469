// Prints the package digest exactly as the install run computes it, for bench/run.sh.
#include <cstdio>

#include "install/install.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: korva-bench-digest FILE\n", stderr);
        return 2;
    }
    const auto digest = install::sha256_file(argv[1]);
    if (!digest) {
        std::fprintf(stderr, "%s\n", digest.error().c_str());
        return 1;
    }
    std::printf("%s  %s\n", digest->c_str(), argv[1]);
    return 0;
}
