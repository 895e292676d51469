// Unpacks a package into a folder exactly as the installer does, for bench/extract.sh.
#include <cstdio>

#include "install/install.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: korva-bench-extract PACKAGE PLUGINS_DIR\n");
        return 2;
    }
    const auto outcome = install::install_rbz(argv[1], argv[2], std::nullopt);
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().c_str());
        return 1;
    }
    std::printf("%llu files written\n", static_cast<unsigned long long>(outcome->files_written));
    return 0;
}
