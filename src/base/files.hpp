// File helpers shared by the modules that read or write files directly.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace files {

// Owns an open file descriptor and closes it when it goes out of scope.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int* out() { return &fd_; }  // for calls that fill in a descriptor
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// Writes all of `data`, going on after partial and interrupted writes. On failure, the
// description: the system's text, or "write accepted no bytes" when a write took nothing (which
// would otherwise repeat for ever).
std::optional<std::string> write_all(int fd, std::span<const std::byte> data);

// Asks the system to write the file's data through to the storage device; 0 or the error number.
int flush_to_storage(int fd);

// Makes everything written so far to the file system that holds the open folder reach the storage
// device, with the folders that name it; 0 or the error number. On Linux one syncfs, which also
// reports a write-back failure met since the folder was opened, so open it before writing. On
// macOS the files must have been passed to order_written_file; this then empties the drive's cache.
int flush_file_system(int dir_fd);

// For a file whose data is complete: on macOS, its data reaches the device before anything written
// after it (a barrier, cheaper than a full flush per file); 0 or the error number. Elsewhere there
// is nothing to do, as flush_file_system takes the whole file system at once.
int order_written_file(int fd);

// The whole content of a regular file; nothing when it cannot be opened or read. Anything but a
// regular file (a folder, a pipe, a device) counts as unreadable, so a read can never stall.
std::optional<std::string> read_regular_file(const std::filesystem::path& file);

// The start of a regular file, at most `limit` bytes, and whether that is all of it. The same
// rules as read_regular_file; whatever the file's size, no more than limit + 1 bytes are read.
struct FileHead {
    std::string bytes;
    bool whole = true;  // false: the file goes on past `limit`
};
std::optional<FileHead> read_regular_file_head(const std::filesystem::path& file,
                                               std::size_t limit);

// The account the names this thread makes belong to: the effective uid, or the owner of the
// Plugins folder the thread works in as that account (set while it does, by the engine). A
// folder of the installer's own is trusted only when it belongs to this account.
uid_t maker_uid();
void set_maker_uid(std::optional<uid_t> uid);

}  // namespace files
