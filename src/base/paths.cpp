// Paths compared by their components, and resolved the way the disk resolves them.
#include "base/paths.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace paths {
namespace {

// "/a//b/./c/" gives "/", "a", "b", "c". A leading "." is kept, so "./a" and "a" differ, and ".."
// stays a component of its own.
std::vector<std::filesystem::path::string_type> components(const std::filesystem::path& path) {
    std::vector<std::filesystem::path::string_type> parts;
    for (const auto& part : path) {
        const auto& name = part.native();
        // A trailing separator shows up as an empty last part.
        if (name.empty() || (name == "." && !parts.empty())) {
            continue;
        }
        // The root may come back as it was written ("//"); every run of separators is one.
        if (name.find_first_not_of('/') == std::filesystem::path::string_type::npos) {
            parts.emplace_back("/");
        } else {
            parts.push_back(name);
        }
    }
    return parts;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    return components(a) == components(b);
}

std::optional<std::filesystem::path> last_name(const std::filesystem::path& path) {
    std::optional<std::filesystem::path> last;
    for (const auto& part : path) {
        const auto& name = part.native();
        if (name.empty() || name == "." || part == path.root_directory()) {
            continue;
        }
        last = part;
    }
    // Tested only after the loop, because a later name may replace a "..": "a/../b" gives "b",
    // while "a/.." gives nothing.
    if (last && last->native() == "..") {
        return std::nullopt;
    }
    return last;
}

std::optional<std::filesystem::path> nearest_existing(std::filesystem::path path) {
    for (;;) {
        struct stat st {};
        // stat follows links, so a link whose target is gone counts as absent. Any other failure
        // also moves the search up to the parent.
        if (::stat(path.c_str(), &st) == 0) {
            return path;
        }
        auto parent = path.parent_path();
        // The root is its own parent, and a relative path runs out at an empty one; without both
        // tests the loop would not end. A relative path therefore does not fall back to the
        // current directory.
        if (parent.empty() || parent == path) {
            return std::nullopt;
        }
        path = std::move(parent);
    }
}

std::filesystem::path resolved(const std::filesystem::path& path) {
    std::filesystem::path existing = path;
    std::filesystem::path rest;
    for (;;) {
        // Given a null buffer, realpath allocates the result, so it has to be released with free.
        const std::unique_ptr<char, decltype(&::free)> real(::realpath(existing.c_str(), nullptr),
                                                            &::free);
        if (real) {
            // If /tmp/link points to /data and holds no "new", "/tmp/link/new/../x" resolves to
            // /data with rest "new/../x", which normalizes to /data/x.
            return rest.empty() ? std::filesystem::path(real.get())
                                : (std::filesystem::path(real.get()) / rest).lexically_normal();
        }
        if (!existing.has_relative_path()) {
            return path.lexically_normal();
        }
        // Appending an empty rest would add a trailing separator, hence the separate case. A
        // separator at the end of the input has an empty filename and disappears here too.
        rest = rest.empty() ? existing.filename() : existing.filename() / rest;
        existing = existing.parent_path();
    }
}

}  // namespace paths
