// What an old folder beside Korva keeps when the package writes into it: the staged folder is
// completed with the old one's other names before it replaces the old folder whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "install/internal/file_steps.hpp"
#include "install/internal/staging.hpp"
#include "words/words.hpp"

namespace install {
namespace {

// A copy, where a second name cannot be made (another account's file, a file system without
// them). 0 or the error number.
int copy_file_at(int old_dir, const char* name, int new_dir, mode_t mode) {
    const files::UniqueFd from(::openat(old_dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!from.valid()) {
        return errno;
    }
    const files::UniqueFd to(
        ::openat(new_dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0777));
    if (!to.valid()) {
        return errno;
    }
    std::vector<std::byte> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(from.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        if (files::write_all(to.get(), std::span(buffer).first(static_cast<std::size_t>(n)))) {
            return errno != 0 ? errno : EIO;
        }
    }
    return files::order_written_file(to.get());
}

int carry_link(int old_dir, const char* name, int new_dir) {
    std::vector<char> target(4096);
    const ssize_t n = ::readlinkat(old_dir, name, target.data(), target.size() - 1);
    if (n < 0) {
        return errno;
    }
    target[static_cast<std::size_t>(n)] = '\0';
    return ::symlinkat(target.data(), new_dir, name) == 0 ? 0 : errno;
}

// Folders held open at once on the way down; deeper ones are opened again from the top later, so
// that a tree of any depth costs a bounded number of descriptors.
constexpr int kMaxOpenDepth = 16;

struct Carrying {
    std::vector<std::string> deferred;  // folders relative to the top, still to be carried over
};

// The folder at a relative path below `top`, opened part by part without following a link.
std::expected<files::UniqueFd, int> open_below(int top, const std::string& relative) {
    files::UniqueFd at;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) {
            end = relative.size();
        }
        const std::string part = relative.substr(start, end - start);
        files::UniqueFd next(::openat(at.valid() ? at.get() : top, part.c_str(), kFolderOpenFlags));
        if (!next.valid()) {
            return std::unexpected(errno);
        }
        at = std::move(next);
        start = end + 1;
    }
    return at;
}

std::optional<std::string> carry_folder(int old_dir, int new_dir,
                                        const std::filesystem::path& shown,
                                        const std::string& relative, Carrying& carrying,
                                        int depth) {
    std::vector<std::string> names;
    if (const int error = list_folder(old_dir, names); error != 0) {
        return words::folder_create_failed(text::shown_path(shown), text::os_error(error));
    }
    for (const std::string& name : names) {
        const char* n = name.c_str();
        const std::filesystem::path at = shown / name;
        struct stat old_st;
        if (::fstatat(old_dir, n, &old_st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;  // gone meanwhile
        }
        const bool old_folder = S_ISDIR(old_st.st_mode);
        struct stat new_st;
        if (::fstatat(new_dir, n, &new_st, AT_SYMLINK_NOFOLLOW) == 0) {
            const bool new_folder = S_ISDIR(new_st.st_mode);
            if (new_folder && !old_folder) {
                return words::folder_create_failed(text::shown_path(at), text::os_error(EEXIST));
            }
            if (!new_folder && old_folder) {
                return words::file_create_failed(text::shown_path(at), text::os_error(EISDIR));
            }
            if (!new_folder) {
                continue;  // the package's file replaces the old one
            }
        } else if (old_folder) {
            if (::mkdirat(new_dir, n, old_st.st_mode & 07777) != 0) {
                return words::folder_create_failed(text::shown_path(at), text::os_error(errno));
            }
        } else {
            int error = 0;
            if (S_ISREG(old_st.st_mode)) {
                if (::linkat(old_dir, n, new_dir, n, 0) != 0) {
                    error = copy_file_at(old_dir, n, new_dir, old_st.st_mode);
                }
            } else if (S_ISLNK(old_st.st_mode)) {
                error = carry_link(old_dir, n, new_dir);
            }  // anything else (a pipe, a socket) is not a plug-in's and stays behind
            if (error != 0) {
                return words::file_create_failed(text::shown_path(at), text::os_error(error));
            }
            continue;
        }
        // Both are folders: on into them, or later from the top when deep.
        const std::string child = relative.empty() ? name : relative + "/" + name;
        if (depth + 1 >= kMaxOpenDepth) {
            carrying.deferred.push_back(child);
            continue;
        }
        const files::UniqueFd old_child(::openat(old_dir, n, kFolderOpenFlags));
        const files::UniqueFd new_child(::openat(new_dir, n, kFolderOpenFlags));
        if (!old_child.valid() || !new_child.valid()) {
            return words::folder_create_failed(text::shown_path(at), text::os_error(errno));
        }
        if (auto failure =
                carry_folder(old_child.get(), new_child.get(), at, child, carrying, depth + 1)) {
            return failure;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> carry_over(int old_dir, int new_dir,
                                      const std::filesystem::path& shown) {
    Carrying carrying;
    if (auto failure = carry_folder(old_dir, new_dir, shown, {}, carrying, 0)) {
        return failure;
    }
    while (!carrying.deferred.empty()) {
        const std::string relative = std::move(carrying.deferred.back());
        carrying.deferred.pop_back();
        const std::filesystem::path at = shown / relative;
        const auto old_child = open_below(old_dir, relative);
        const auto new_child = open_below(new_dir, relative);
        if (!old_child || !new_child) {
            return words::folder_create_failed(
                text::shown_path(at),
                text::os_error(old_child ? new_child.error() : old_child.error()));
        }
        if (auto failure =
                carry_folder(old_child->get(), new_child->get(), at, relative, carrying, 0)) {
            return failure;
        }
    }
    return std::nullopt;
}

}  // namespace install
