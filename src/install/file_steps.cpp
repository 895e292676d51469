// File-system steps of an installation inside open folders, each returning the system's error
// number.
#include "install/internal/file_steps.hpp"
#include "install/install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace install {
namespace {

bool is_dir(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir that counts an existing folder (or a link to one) as success.
int make_dir(const std::filesystem::path& dir, std::vector<std::filesystem::path>* created) {
    if (::mkdir(dir.c_str(), 0777) == 0) {
        if (created != nullptr) {
            created->push_back(dir);
        }
        return 0;
    }
    const int error = errno;
    return is_dir(dir) ? 0 : error;
}

// Folders below the one being emptied that are held open at once. A folder deeper than this is
// moved up into the emptied folder first and emptied from there, so that a tree of any depth
// costs a bounded number of descriptors (and no stack).
constexpr int max_open_depth = 32;

struct Emptying {
    int top;            // the folder being emptied
    unsigned next = 0;  // for the names of folders moved up into it
    bool moved = false;
};

// Moves the folder `name` inside `fd` up into the folder being emptied, under a free name.
int move_up(int fd, const char* name, Emptying& at) {
    for (int tries = 0; tries < 1000; ++tries) {
        char free_name[32];
        std::snprintf(free_name, sizeof free_name, ".Korva-deep-%u", at.next++);
        const int error = move_new_at(fd, name, at.top, free_name);
        if (error != EEXIST) {
            at.moved = at.moved || error == 0;
            return error;
        }
    }
    return EEXIST;
}

// Empties the folder open at `fd` and closes it. Entries are tested without following links.
int remove_contents(int fd, Emptying& at, int depth) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    int error = 0;
    do {
        at.moved = at.moved && depth != 0;
        rewinddir(dir);  // a duplicate shares its position with the descriptor it came from
        while (error == 0) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (entry == nullptr) {
                error = errno;
                break;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
                continue;
            }
            bool folder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    error = errno;
                    break;
                }
                folder = S_ISDIR(st.st_mode);
            }
            if (folder && depth + 1 >= max_open_depth) {
                error = move_up(fd, name, at);
            } else if (folder) {
                const int child = openat(fd, name, kFolderOpenFlags);
                if (child < 0) {
                    error = errno;
                    break;
                }
                error = remove_contents(child, at, depth + 1);
                if (error == 0 && unlinkat(fd, name, AT_REMOVEDIR) != 0) {
                    error = errno;
                }
            } else if (unlinkat(fd, name, 0) != 0) {
                error = errno;
            }
        }
        // Folders moved up may have come in behind the listing: once more until none is left.
    } while (error == 0 && depth == 0 && at.moved);
    closedir(dir);
    return error;
}

int remove_contents(int fd) {
    Emptying at{fd};
    return remove_contents(fd, at, 0);
}

}  // namespace

int create_dir_all(const std::filesystem::path& dir, std::vector<std::filesystem::path>* created) {
    // Climb until a folder exists or can be made, then make the ones below it on the way down.
    std::vector<std::filesystem::path> missing;
    std::filesystem::path at = dir;
    while (!at.empty()) {
        if (::mkdir(at.c_str(), 0777) == 0) {
            if (created != nullptr) {
                created->push_back(at);
            }
            break;
        }
        const int error = errno;
        if (error != ENOENT) {
            if (is_dir(at)) {
                break;
            }
            return error;
        }
        std::filesystem::path parent = at.parent_path();
        if (parent == at) {
            return error;
        }
        missing.push_back(std::move(at));
        at = std::move(parent);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (const int error = make_dir(*it, created); error != 0) {
            return error;
        }
    }
    return 0;
}

int remove_tree(const std::filesystem::path& dir) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
        return errno;
    }
    if (S_ISLNK(st.st_mode)) {
        return ::unlink(dir.c_str()) == 0 ? 0 : errno;
    }
    const int fd = ::open(dir.c_str(), kFolderOpenFlags);
    if (fd < 0) {
        return errno;
    }
    if (const int error = remove_contents(fd); error != 0) {
        return error;
    }
    return ::rmdir(dir.c_str()) == 0 ? 0 : errno;
}

int remove_entry(const std::filesystem::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (S_ISDIR(st.st_mode)) {
        return remove_tree(path);
    }
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

int remove_entry_at(int dir, const char* name) {
    struct stat st;
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    if (!S_ISDIR(st.st_mode)) {
        return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT ? 0 : errno;
    }
    const int child = ::openat(dir, name, kFolderOpenFlags);
    if (child < 0) {
        return errno;
    }
    if (const int error = remove_contents(child); error != 0) {
        return error;
    }
    return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? 0 : errno;
}

int remove_contents_at(int dir) {
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return errno;
    }
    return remove_contents(copy);
}

std::expected<files::UniqueFd, int> open_own_folder(int dir, const char* name) {
    files::UniqueFd fd(::openat(dir, name, kFolderOpenFlags));
    if (!fd.valid()) {
        return std::unexpected(errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(errno);
    }
    if (st.st_uid != files::maker_uid()) {
        return std::unexpected(EPERM);
    }
    return fd;
}

std::expected<files::UniqueFd, int> make_own_folder(int dir, const char* name, mode_t mode) {
    if (::mkdirat(dir, name, mode) != 0) {
        return std::unexpected(errno);
    }
    return open_own_folder(dir, name);
}

int exchange_at(int from_dir, const char* from, int to_dir, const char* to) {
#if defined(__linux__)
    if (::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE) == 0) {
        return 0;
    }
    return errno == ENOSYS ? ENOTSUP : errno;
#elif defined(__APPLE__)
    return ::renameatx_np(from_dir, from, to_dir, to, RENAME_SWAP) == 0 ? 0 : errno;
#else
    return ENOTSUP;
#endif
}

int move_new_at(int from_dir, const char* from, int to_dir, const char* to) {
#if defined(__linux__)
    if (::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
#elif defined(__APPLE__)
    if (::renameatx_np(from_dir, from, to_dir, to, RENAME_EXCL) == 0) {
        return 0;
    }
    if (errno != ENOTSUP && errno != EINVAL) {
        return errno;
    }
#endif
    // A file system without the flag: look first. The folders are ours, so only another
    // installation could fill the name in between, and the folder's lock keeps those out.
    struct stat st;
    if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

int list_folder(int dir, std::vector<std::string>& names) {
    const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return errno;
    }
    DIR* listing = fdopendir(copy);
    if (listing == nullptr) {
        const int error = errno;
        ::close(copy);
        return error;
    }
    rewinddir(listing);
    int error = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            error = errno;
            break;
        }
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(listing);
    return error;
}

}  // namespace install
