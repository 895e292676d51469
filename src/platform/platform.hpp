#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What differs per platform, behind a few small functions.
namespace platform {

// The folder the install run keeps its private working folder in: TMPDIR where set; otherwise on
// macOS the per-user temporary folder, elsewhere the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), $XDG_RUNTIME_DIR without a home, /tmp as the last resort.
std::filesystem::path temp_dir();

// Called once at start, before any other thread exists: makes sure that bringing up the folder
// dialog later does not edit the process environment while other threads may read it.
void prepare_folder_picker();

// Shows the native folder dialog with this title; the chosen folder, or nothing when cancelled.
std::optional<std::filesystem::path> pick_folder(const std::string& title);

// Opens a folder or URL with the desktop's default handler (`open` on macOS, `xdg-open`
// elsewhere). Not waited for and never left as a zombie; a failure to start is ignored.
void open_detached(const std::string& target);

// A font file that may cover Chinese, with the face to use inside a collection.
struct FontCandidate {
    std::filesystem::path path;
    int face_index = 0;
};

// The CJK font files to try, in order: the macOS system fonts first, then common Linux ones.
std::vector<FontCandidate> cjk_font_candidates();

}  // namespace platform
