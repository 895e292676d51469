// The check of whether a package's entries may be written by several workers at once.
#include "install/internal/extract_plan.hpp"

#include <string_view>
#include <unordered_map>

namespace install {
namespace {

// A name is plain when nothing about it is left to the file system's interpretation.
bool plain_path(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x80 || c == '\\') {
            return false;
        }
    }
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

std::string folded(std::string_view path) {
    std::string key(path);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

struct Seen {
    bool folder = false;
    std::string spelling;               // of a folder
    std::optional<std::uint64_t> last;  // of a file: the latest entry writing it
};

}  // namespace

ExtractionPlan plan_extraction(const std::vector<PlannedEntry>& entries) {
    ExtractionPlan plan;
    plan.same_file_before.resize(entries.size());
    std::unordered_map<std::string, Seen> seen;
    for (std::uint64_t i = 0; i < entries.size(); ++i) {
        std::string_view path = entries[i].path;
        if (entries[i].folder && path.ends_with('/')) {
            path.remove_suffix(1);
        }
        if (!plain_path(path)) {
            return plan;
        }
        // Every folder on the way must stay a folder and keep one spelling.
        for (std::size_t slash = path.find('/'); slash != std::string_view::npos;
             slash = path.find('/', slash + 1)) {
            const std::string_view folder = path.substr(0, slash);
            Seen& s = seen[folded(folder)];
            if (s.last || (s.folder && s.spelling != folder)) {
                return plan;
            }
            s.folder = true;
            s.spelling = folder;
        }
        Seen& s = seen[folded(path)];
        if (entries[i].folder) {
            if (s.last || (s.folder && s.spelling != path)) {
                return plan;
            }
            s.folder = true;
            s.spelling = path;
        } else {
            if (s.folder) {
                return plan;
            }
            plan.same_file_before[i] = s.last;
            s.last = i;
        }
    }
    plan.parallel = true;
    return plan;
}

}  // namespace install
