// Whole writes and reads of files that retry interrupted calls, and the flushes that put
// written data on the storage device.
#include "base/files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "base/text.hpp"

namespace files {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

std::optional<std::string> write_all(int fd, std::span<const std::byte> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return text::os_error(errno);
        }
        if (n == 0) {
            return "write accepted no bytes";
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

int flush_to_storage(int fd) {
#ifdef __APPLE__
    // fsync stops at the drive's own cache on macOS. File systems that cannot go further refuse
    // with error numbers the manual does not list, so any refusal falls back to fsync.
    if (::fcntl(fd, F_FULLFSYNC) == 0) {
        return 0;
    }
#endif
    return ::fsync(fd) == 0 ? 0 : errno;
}

int flush_file_system(int dir_fd) {
#ifdef __linux__
    return ::syncfs(dir_fd) == 0 ? 0 : errno;
#else
    // No syncfs: every file was flushed on its own, and a full flush of the folder empties the
    // drive's cache behind them.
    return flush_to_storage(dir_fd);
#endif
}

int order_written_file([[maybe_unused]] int fd) {
#ifdef __APPLE__
    // Flushes the file and keeps the drive from writing anything after it first; falls back to
    // fsync where the file system refuses the barrier.
    if (::fcntl(fd, F_BARRIERFSYNC) == 0) {
        return 0;
    }
    return ::fsync(fd) == 0 ? 0 : errno;
#else
    return 0;
#endif
}

std::optional<std::string> read_regular_file(const std::filesystem::path& file) {
    // Non-blocking, so that opening a pipe with no writer returns at once; it is refused below.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // The size is only a hint: a sparse or growing file must not reserve memory up front.
    std::string content;
    content.reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), 1 << 20)));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n > 0) {
            content.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

std::optional<FileHead> read_regular_file_head(const std::filesystem::path& file,
                                               std::size_t limit) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // One byte past the limit tells whether more follows. The buffer starts at the file's size
    // (a small file does not pay for the whole limit in fresh pages) and grows when the file
    // turns out longer than it said.
    const std::size_t wanted = limit + 1;
    const auto told = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)) + 1;
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(told, wanted)), '\0');
    std::size_t filled = 0;
    while (filled < wanted) {
        if (filled == bytes.size()) {
            const std::size_t grown =
                std::min(wanted, std::max<std::size_t>(bytes.size() * 2, 4096));
            bytes.resize(grown);
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    const bool whole = filled <= limit;
    bytes.resize(whole ? filled : limit);
    return FileHead{std::move(bytes), whole};
}

namespace {
thread_local std::optional<uid_t> t_maker_uid;
}  // namespace

uid_t maker_uid() {
    return t_maker_uid.value_or(::geteuid());
}

void set_maker_uid(std::optional<uid_t> uid) {
    t_maker_uid = uid;
}

}  // namespace files
