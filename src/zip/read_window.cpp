// The read window: one block of the archive file kept in memory for the reads next to each
// other.
#include "zip/archive.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "zip/internal/byte_reads.hpp"

namespace zip_reader {

ReadWindow::ReadWindow(std::size_t capacity)
    : block_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity) {}

std::expected<bool, Error> ReadWindow::read_exactly_at(int fd, std::uint64_t offset,
                                                       std::span<char> out) {
    const bool inside = fd == fd_ && offset >= start_ && offset - start_ <= size_ &&
                        out.size() <= size_ - (offset - start_);
    if (!inside) {
        if (out.size() >= capacity_ / 2) {
            return zip_reader::read_exactly_at(fd, offset, out);
        }
        if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - capacity_) {
            return false;  // past any file this system can hold
        }
        // As much as the block holds; a short read means the file ends there.
        fd_ = -1;
        std::size_t got = 0;
        while (got < capacity_) {
            const ssize_t n =
                ::pread(fd, block_.get() + got, capacity_ - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return std::unexpected(io_error(errno));
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        fd_ = fd;
        start_ = offset;
        size_ = got;
        if (out.size() > size_) {
            return false;
        }
    }
    std::memcpy(out.data(), block_.get() + (offset - start_), out.size());
    return true;
}

}  // namespace zip_reader
