// korva-folder-dialog TITLE: GTK's folder dialog as a program of its own, started by the window
// on each pick. It prints the chosen folder and a newline and exits 0, or exits 1 when the dialog
// was cancelled or could not be shown. Out of the window's process, GTK neither takes over the
// accessibility bridge that the window's own tree holds (the first in a process owns it), nor
// loses its dialog's accessibility to it.
#ifndef __APPLE__

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: korva-folder-dialog TITLE\n", stderr);
        return 2;
    }
    const auto chosen = platform::pick_folder(argv[1]);
    const std::string line = chosen ? chosen->string() + "\n" : "";
    const bool written = chosen &&
                         std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
                         std::fflush(stdout) == 0;
    // GTK and the libraries under it are not torn down: the process ends here, at once.
    std::_Exit(written ? 0 : 1);
}

#endif
