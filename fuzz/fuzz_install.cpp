// A package as the install run hands it to install_rbz: check pass, then extraction into a
// Plugins folder. Nothing may land outside that folder.
#include <cstdlib>
#include <fstream>

#include "install/install.hpp"
#include "scratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    empty_scratch_dir();
    const auto package = scratch_dir() / "package.rbz";
    {
        std::ofstream out(package, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto plugins = scratch_dir() / "Plugins";
    const auto outcome = install::install_rbz(package, plugins, std::string("1.0.0"));
    if (!outcome && outcome.error().empty()) {
        std::abort();
    }
    for (const auto& e : std::filesystem::directory_iterator(scratch_dir())) {
        if (e.path() != package && e.path() != plugins) {
            std::abort();  // an entry escaped the Plugins folder
        }
    }
    return 0;
}
