// Where an entry lands in the Plugins folder, settled from its name alone, and the limits a name
// must keep to.
#include "install/internal/entry_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include "base/text.hpp"
#include "install/install.hpp"

namespace install {
namespace {

// Compared as the case-insensitive file systems of the product may compare names, or looser:
// every script's letter case folded and compatibility forms taken as their plain ones, so that
// the Kelvin sign (U+212A), the long s (U+017F) and full-width letters are the letters they
// stand for.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return text::fold_case(a) == text::fold_case(b);
}

// Calls `visit` with each "/"-separated part of the path but "." and empty ones, in order, until
// it returns true; whether it did.
template <typename Visit>
bool for_each_part(std::string_view path, Visit visit) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != "." && visit(part)) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string normalized_path(std::string_view safe_path) {
    std::vector<std::string_view> parts;
    for_each_part(safe_path, [&parts](std::string_view part) {
        if (part != "..") {
            parts.push_back(part);
        } else if (!parts.empty()) {
            parts.pop_back();  // a safe path never climbs above the top
        }
        return false;
    });
    std::string out;
    out.reserve(safe_path.size());
    for (const std::string_view part : parts) {
        if (!out.empty()) {
            out.push_back('/');
        }
        out.append(part);
    }
    if (!out.empty() && safe_path.ends_with('/')) {
        out.push_back('/');
    }
    return out;
}

bool within_path_limits(std::string_view settled_path) {
    if (settled_path.ends_with('/')) {
        settled_path.remove_suffix(1);
    }
    if (settled_path.size() > kMaxPathBytes) {
        return false;
    }
    return !for_each_part(settled_path,
                          [](std::string_view part) { return part.size() > kMaxPartBytes; });
}

bool names_installer_folder(std::string_view safe_path) {
    int depth = 0;
    return for_each_part(safe_path, [&depth](std::string_view part) {
        if (part == "..") {
            --depth;
            return false;
        }
        if (depth++ > 0) {
            return false;
        }
        for (const std::string_view name : {kWorkName, kUpgradingName, kUpgradedName, kLockName}) {
            if (same_ignoring_case(part, name)) {
                return true;
            }
        }
        return false;
    });
}

LinkCheck::LinkCheck(const std::filesystem::path& plugins_dir)
    : root_(::open(plugins_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

bool LinkCheck::meets_link(std::string_view safe_path) {
    if (!root_.valid()) {
        return false;  // no Plugins folder yet, so nothing in it
    }
    std::string at;                    // where the walk stands, relative to the top
    std::vector<std::size_t> lengths;  // of `at` before each part taken
    return for_each_part(safe_path, [&](std::string_view part) {
        if (part == "..") {
            if (!lengths.empty()) {  // a safe path never climbs above the top
                at.resize(lengths.back());
                lengths.pop_back();
            }
            return false;
        }
        lengths.push_back(at.size());
        if (!at.empty()) {
            at.push_back('/');
        }
        at.append(part);
        const std::string_view top = std::string_view(at).substr(0, at.find('/'));
        return top != kFolderName && top != kEntryFileName && kind_of(at) == Kind::link;
    });
}

LinkCheck::Kind LinkCheck::kind_of(const std::string& relative) {
    if (const auto it = known_.find(relative); it != known_.end()) {
        return it->second;
    }
    // The parts before this one were found to be folders or absent, so none is followed.
    struct stat st;
    Kind kind = Kind::other;
    if (::fstatat(root_.get(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        kind = S_ISLNK(st.st_mode) ? Kind::link : S_ISDIR(st.st_mode) ? Kind::folder : Kind::other;
    }
    known_.emplace(relative, kind);
    return kind;
}

}  // namespace install
