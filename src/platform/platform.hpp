// What differs per platform, behind a few small functions.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Lowers the calling thread's claim on the processor: work nobody waits for yet (the release
// query at start) then leaves the cores to the window opening beside it. Not undone: the thread
// ends with its work.
void as_background_work();

// The folder the install run keeps its private working folder in: TMPDIR where set; otherwise on
// macOS the per-user temporary folder, elsewhere the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache), $XDG_RUNTIME_DIR without a home, /tmp as the last resort.
std::filesystem::path temp_dir();

// Called once at start, before any other thread exists: makes sure that bringing up the folder
// dialog later does not edit the process environment while other threads may read it.
void prepare_folder_picker();

// Shows the native folder dialog with this title; the chosen folder, or nothing when cancelled.
std::optional<std::filesystem::path> pick_folder(const std::string& title);

// What the caller of pick_folder does while a dialog of another process is open (Linux): `tick` is
// called about twenty times a second until it closes, so that the window keeps answering its
// screen reader. The macOS dialog runs the window's own event loop and needs none.
void while_picking_folder(std::function<void()> tick);

// Closes the folder dialog shown now, as a cancel, and keeps any from opening later (pick_folder
// then returns nothing at once): for a process about to end, whose thread may be waiting in
// pick_folder. Any thread may call it.
void end_folder_dialogs();

// The program's own folder as a whole path, where the programs and modules it starts are taken
// from; nothing when the system cannot say.
std::optional<std::filesystem::path> program_folder();

// Why pick_folder cannot show a dialog here; nothing when it can.
struct FolderPickerProblem {
    // The dialog's module that could not be loaded, with the loader's reason; absent when the
    // program's own folder, the only place the module is taken from, is unknown.
    std::optional<std::filesystem::path> module;
    std::string error;
    // The system's error number when the reason is one, which messages word as every system error;
    // 0 when `error` is the loader's own text.
    int error_number = 0;
};
std::optional<FolderPickerProblem> folder_picker_problem();

// Starts argv[0] (a path, or with Search::path a name looked up in PATH) with argv as its
// arguments, the null device as its standard input, this process's standard output and error and
// none of its other descriptors (a browser it starts must not keep our sockets or files open), no
// signal blocked and SIGPIPE at its default. The child's process id, or -1 when it could not be
// started. The caller reaps it.
enum class Search : std::uint8_t { exact, path };
pid_t spawn_clean(std::vector<std::string> argv, Search search);

// The same with the child's standard output on a pipe: its process id and the pipe's read end
// (close-on-exec; the caller closes it), or -1 for both when it could not be started.
struct SpawnedReader {
    pid_t pid = -1;
    int output = -1;
};
SpawnedReader spawn_clean_reading(std::vector<std::string> argv, Search search);

// Opens a folder or URL with the desktop's default handler (`open` on macOS, `xdg-open`
// elsewhere). Not waited for and never left as a zombie; a failure to start is ignored.
void open_detached(const std::string& target);

// Stop requests from outside: Ctrl-C (SIGINT), SIGTERM, and a closed terminal (SIGHUP). Called
// first in main, before any other thread starts: the three are blocked in every thread and taken by
// one thread of their own, so that a request can cancel an installation and wait for it to roll
// back instead of ending the process in the middle of it. Started programs get them unblocked.
void catch_stop_signals();

// What a stop request does from now on: the handler runs on that thread with the signal's number.
// Without one (the default, or after an empty handler) the process ends as the signal's default
// action ends it.
void on_stop_signal(std::function<void(int)> handler);

// The system's appearance: dark or light, and whether it asks for more contrast.
struct Appearance {
    bool dark = true;
    bool more_contrast = false;
    friend bool operator==(const Appearance&, const Appearance&) = default;
};

// Follows the system's appearance: `changed` gets it once it is known and again on every change.
// macOS: the application's effective appearance and "increase contrast", on the main thread
// while its events are handled. Linux: the desktop settings portal's color-scheme and contrast
// over the session bus, on a thread of its own that waits for the portal's signals for the life of
// the process. Where nothing answers, `changed` is not called and the window stays dark.
void watch_appearance(std::function<void(Appearance)> changed);

// A font file that may cover Chinese, with the face to use inside a collection.
struct FontCandidate {
    std::filesystem::path path;
    int face_index = 0;
};

// The CJK font files to try, in order: the macOS system fonts first, then common Linux ones.
std::vector<FontCandidate> cjk_font_candidates();

}  // namespace platform
