// Installs one package into one Plugins folder and does nothing else, so that a tracer sees only
// the installation's own system calls:
//
//   korva-test-install-once PACKAGE PLUGINS_DIR
//   korva-test-install-once --start PLUGINS_DIR    (only what a program's start does there)
//
// Exits 0 on success, 1 with the message on standard error on failure. Its first system call of
// its own asks for a path that names this program, which marks in a tracer's log where the calls
// of the loader (and of a sanitizer's start-up) end.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string_view>

#include "install/install.hpp"

constexpr const char* kStartMark = "/korva-test-install-once/start";

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: korva-test-install-once PACKAGE PLUGINS_DIR\n", stderr);
        return 2;
    }
    (void)::access(kStartMark, F_OK);
    if (std::string_view(argv[1]) == "--start") {
        (void)install::finish_interrupted(argv[2]);
        return 0;
    }
    const auto outcome = install::install_rbz(argv[1], argv[2], std::nullopt);
    if (!outcome) {
        std::fprintf(stderr, "%s\n", outcome.error().c_str());
        return 1;
    }
    return 0;
}
