// The file-system steps of an installation, each reporting the system's error number, and working
// inside folders that are open already.
#pragma once

#include <fcntl.h>

#include <expected>
#include <filesystem>
#include <vector>

#include "base/files.hpp"

// Steps report the system's error number (0 on success), so that messages carry the error of the
// very call that failed. The steps named "_at" work inside a folder that is open already and never
// follow a link: once the Plugins folder is open, nothing is looked up by its full path again, so a
// link that another account swaps in on the way can only be removed as a link, never lead
// elsewhere.
namespace install {

// How a folder inside an open one is opened: for reading and as a descriptor to work in, never
// through a link.
inline constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Creates the folder and every missing parent with mode 0777 (less the umask). An existing
// folder is fine. Each folder made here is appended to `created`, when given.
int create_dir_all(const std::filesystem::path& dir,
                   std::vector<std::filesystem::path>* created = nullptr);

// Removes a folder with everything beneath it; 0 or the error number. A symbolic link, at the top
// or inside, is removed itself and never followed; anything else at the top that is not a folder
// gives ENOTDIR.
int remove_tree(const std::filesystem::path& dir);

// Removes whatever stands at the path: a folder with everything beneath it, anything else (a link
// included) itself. Nothing there counts as success.
int remove_entry(const std::filesystem::path& path);

// Removes whatever stands at `name` inside the open folder `dir`: a folder with everything
// beneath it, anything else (a link included) itself. Nothing there counts as success.
int remove_entry_at(int dir, const char* name);

// Removes everything inside the open folder `dir`; the descriptor stays the caller's.
int remove_contents_at(int dir);

// Opens the folder `name` inside the open folder `dir` without following a link. It must be a
// real folder of the running account: EPERM when another account owns it, ENOTDIR (or ELOOP for
// a link) when it is not a folder.
std::expected<files::UniqueFd, int> open_own_folder(int dir, const char* name);

// Makes the folder `name` inside `dir` with `mode` (less the umask) and opens it as above.
std::expected<files::UniqueFd, int> make_own_folder(int dir, const char* name, mode_t mode);

// Swaps two names in one step (both must exist). ENOTSUP or EINVAL where the file system cannot.
int exchange_at(int from_dir, const char* from, int to_dir, const char* to);

// Moves `from` to `to` where nothing stands at `to`; EEXIST when something does.
int move_new_at(int from_dir, const char* from, int to_dir, const char* to);

// The names inside an open folder, without "." and "..". 0 or the error number.
int list_folder(int dir, std::vector<std::string>& names);

}  // namespace install
