// The scan for SketchUp versions in the user's folders, and the installed Korva version read from
// a Plugins folder.
#include "detect/detect.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/plugin_names.hpp"
#include "base/text.hpp"

namespace detect {
namespace {

constexpr std::uint32_t kFirstYear = 2017;
constexpr std::uint32_t kLastYear = 2032;
// Deeper manifests are treated as unreadable, so a hostile file cannot exhaust the stack or memory.
constexpr int kMaxJsonDepth = 128;

// Exists means the status can be read, following links; folder or file alike.
bool status_readable(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::filesystem::path home_from_password_database() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 1024;
    // Entries larger than the hint exist (long GECOS fields); grow until it fits or gets absurd.
    while (size <= (std::size_t{1} << 20)) {
        std::string buffer(size, '\0');
        struct passwd entry;
        struct passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE) {
            size *= 2;
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr) {
            return {};
        }
        return found->pw_dir;
    }
    return {};
}

// The markers are read in bounded pieces: a huge or sparse file must not fill the memory or
// stall the start. The version line stands near the top of the entry file, so its first part is
// enough; a manifest is small, and a larger one counts as unreadable.
constexpr std::size_t kEntryFileHead = 64 * 1024;
constexpr std::size_t kManifestLimit = 1024 * 1024;
// A version is shown in a row, a result line and the command line's listing.
constexpr std::size_t kVersionChars = 64;

// The start of a regular file as valid UTF-8 text; nothing when it cannot be read, is not UTF-8,
// or (unless a part may do) is longer than the limit.
std::optional<std::string> read_text(const std::filesystem::path& file, std::size_t limit,
                                     bool part_will_do) {
    auto head = files::read_regular_file_head(file, limit);
    if (!head || (!head->whole && !part_will_do)) {
        return std::nullopt;
    }
    std::string_view bytes = head->bytes;
    // The cut may fall inside a character: up to three bytes of it are left out.
    for (std::size_t cut = 0; cut <= (head->whole ? 0u : 3u) && cut <= bytes.size(); ++cut) {
        if (text::is_valid_utf8(bytes.substr(0, bytes.size() - cut))) {
            return std::string(bytes.substr(0, bytes.size() - cut));
        }
    }
    return std::nullopt;
}

// Decodes the code point starting at s[i]; the text is known to be valid UTF-8.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t* length) {
    const auto point = text::decode_first(s.substr(i));
    *length = point ? point->length : 1;
    return point ? point->value : U'\uFFFD';
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t length = 0;
    while (!s.empty() && is_white_space(decode_at(s, 0, &length))) {
        s.remove_prefix(length);
    }
    while (!s.empty()) {
        std::size_t start = s.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
            --start;
        }
        if (!is_white_space(decode_at(s, start, &length))) {
            break;
        }
        s.remove_suffix(s.size() - start);
    }
    return s;
}

std::optional<std::string> manifest_version(const std::filesystem::path& plugins_dir) {
    const auto content = read_text(plugins_dir / plugin_names::kFolder / "release_manifest.json",
                                   kManifestLimit, false);
    // A byte-order mark is not JSON white space, though the parser would skip it.
    if (!content || content->starts_with("\xEF\xBB\xBF")) {
        return std::nullopt;
    }
    bool too_deep = false;
    const auto limit_depth = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                         nlohmann::json&) {
        const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                           event == nlohmann::json::parse_event_t::array_start;
        if (opens && depth >= kMaxJsonDepth) {
            too_deep = true;
            return false;  // drop the deep part instead of building it
        }
        return true;
    };
    const nlohmann::json document = nlohmann::json::parse(*content, limit_depth, false);
    if (too_deep || document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    const auto member = document.find("plugin_version");
    if (member == document.end() || !member->is_string()) {
        return std::nullopt;
    }
    const std::string shown = text::printable_line(
        trim_white_space(member->get_ref<const std::string&>()), kVersionChars);
    const std::string_view version = trim_white_space(shown);
    if (version.empty()) {
        return std::nullopt;
    }
    return std::string(version);
}

std::optional<std::string> entry_file_version(const std::filesystem::path& plugins_dir) {
    const auto content = read_text(plugins_dir / plugin_names::kEntryFile, kEntryFileHead, true);
    if (!content) {
        return std::nullopt;
    }
    constexpr std::string_view kMarker = ":PLUGIN_VERSION, '";
    const std::size_t marker = content->find(kMarker);
    if (marker == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t start = marker + kMarker.size();
    const std::size_t end = content->find('\'', start);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return text::printable_line(std::string_view(*content).substr(start, end - start),
                                kVersionChars);
}

}  // namespace

Roots Roots::system() {
    Roots roots;
    const char* home = ::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        roots.home = home;
    } else {
        roots.home = home_from_password_database();
    }
    return roots;
}

std::vector<SketchUpInstall> detect_sketchup(const Roots& roots) {
    std::vector<SketchUpInstall> found;
    // Without a home folder there is no user to install for, so the bundles do not matter either.
    if (roots.home.empty()) {
        return found;
    }
    for (std::uint32_t year = kFirstYear; year <= kLastYear; ++year) {
        const std::string folder = "SketchUp " + std::to_string(year);
        SketchUpInstall entry;
        entry.year = year;
        entry.plugins_dir =
            roots.home / "Library" / "Application Support" / folder / "SketchUp" / "Plugins";
        std::filesystem::path app = roots.applications / folder / "SketchUp.app";
        if (status_readable(app)) {
            entry.app_path = std::move(app);
        } else if (!status_readable(entry.plugins_dir)) {
            continue;
        }
        entry.installed_version = installed_version(entry.plugins_dir);
        found.push_back(std::move(entry));
    }
    std::ranges::stable_sort(found, std::ranges::greater{}, &SketchUpInstall::year);
    return found;
}

std::optional<std::string> installed_version(const std::filesystem::path& plugins_dir) {
    // What cannot be read counts as absent, running out of memory included: detection never
    // fails, and it runs on the window's start-up thread.
    try {
        if (auto version = manifest_version(plugins_dir)) {
            return version;
        }
        return entry_file_version(plugins_dir);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::filesystem::path plugins_dir_from_picked(const std::filesystem::path& picked) {
    if (const auto last = paths::last_name(picked); last && last->native() == "Plugins") {
        return picked;
    }
    std::filesystem::path inner = picked / "SketchUp" / "Plugins";
    if (status_readable(inner)) {
        return inner;
    }
    std::filesystem::path direct = picked / "Plugins";
    if (status_readable(direct)) {
        return direct;
    }
    return inner;
}

}  // namespace detect
