#include "base/paths.hpp"

namespace paths {

std::optional<std::filesystem::path> last_name(const std::filesystem::path& path) {
    std::optional<std::filesystem::path> last;
    for (const auto& part : path) {
        const auto& name = part.native();
        if (name.empty() || name == "." || part == path.root_directory()) {
            continue;
        }
        last = part;
    }
    if (last && last->native() == "..") {
        return std::nullopt;
    }
    return last;
}

}  // namespace paths
