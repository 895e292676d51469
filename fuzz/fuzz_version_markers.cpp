// The version markers detection reads from a Plugins folder: Korva/release_manifest.json and the
// entry file Korva.rb. The input is the manifest, then a NUL, then the entry file; without a NUL
// it is the manifest alone, and an empty manifest part writes no manifest.
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "base/text.hpp"
#include "detect/detect.hpp"
#include "scratch.hpp"

namespace {

void write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    empty_scratch_dir();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto plugins = scratch_dir() / "Plugins";
    std::filesystem::create_directories(plugins);
    const std::size_t split = input.find('\0');
    const std::string_view manifest = input.substr(0, split);
    if (split != std::string_view::npos) {
        write(plugins / "Korva.rb", input.substr(split + 1));
    }
    const bool has_manifest = !manifest.empty() || split == std::string_view::npos;
    if (has_manifest) {
        write(plugins / "Korva" / "release_manifest.json", manifest);
    }
    const auto version = detect::installed_version(plugins);
    if (version && !has_manifest) {
        // From the entry file alone: the text between the first marker and the next quote, as
        // shown (control characters dropped, at most 64 characters kept).
        const std::string_view entry = input.substr(split + 1);
        constexpr std::string_view marker = ":PLUGIN_VERSION, '";
        const std::size_t start = entry.find(marker);
        const std::size_t end =
            start == std::string_view::npos ? start : entry.find('\'', start + marker.size());
        if (end == std::string_view::npos || version->find('\'') != std::string::npos ||
            *version != text::printable_line(
                            entry.substr(start + marker.size(), end - start - marker.size()), 64)) {
            std::abort();
        }
    }
    return 0;
}
