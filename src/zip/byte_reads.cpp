// Positioned reads of the archive file and little-endian numbers.
#include "zip/internal/byte_reads.hpp"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace zip_reader {

// Builds unsigned numbers from little-endian bytes, and fills a buffer from a fixed file offset,
// telling a file that ends too soon (false) from a failed read (an error).
std::uint64_t little_endian(const char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        // Without the cast, bytes from 0x80 up could sign-extend over the rest; 34 12 gives
        // 0x1234.
        v = v << 8 | static_cast<unsigned char>(p[i]);
    }
    return v;
}

std::expected<bool, Error> read_exactly_at(int fd, std::uint64_t offset, std::span<char> out) {
    // Subtracting here avoids a sum that could wrap.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - out.size()) {
        return false;  // past any file this system can hold
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n =
            pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::unexpected(io_error(errno));
        }
        // End of file before the buffer is full.
        if (n == 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace zip_reader
