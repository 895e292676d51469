/*
 * Lets libzip read an archive through a descriptor the caller has opened. make_file_source takes
 * the size once and hands libzip a heap-allocated state, which then comes back with every command
 * sent to the callback. Reads use pread at the state's own position, so the descriptor's file
 * offset is neither used nor moved. The state lives until libzip sends the free command.
 */
#include "zip/file_source.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zip_reader {
namespace {

struct FileSource {
    int fd;
    zip_uint64_t size;
    zip_uint64_t position = 0;
    zip_error_t error{};
};

zip_int64_t read_at(FileSource& source, void* data, zip_uint64_t length) {
    // A position at or past the end leaves 0 bytes instead of wrapping. With size 100 and position
    // 90, a request for 64 bytes is cut to 10.
    const zip_uint64_t left = source.position < source.size ? source.size - source.position : 0;
    // The signed maximum is in the list because the count is returned as a signed number, where
    // negative means failure.
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<zip_uint64_t>({length, left, static_cast<zip_uint64_t>(ZIP_INT64_MAX)}));
    std::size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on until the request is filled,
    // the file ends or a read fails.
    while (done < wanted) {
        const ssize_t n = pread(source.fd, static_cast<char*>(data) + done, wanted - done,
                                static_cast<off_t>(source.position + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            zip_error_set(&source.error, ZIP_ER_READ, errno);
            return -1;
        }
        if (n == 0) {
            break;  // the file shrank; libzip sees a short read
        }
        done += static_cast<std::size_t>(n);
    }
    // Moved only here, so a failed read leaves the position where it was, even if earlier rounds
    // had read something.
    source.position += done;
    return static_cast<zip_int64_t>(done);
}

zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto& source = *static_cast<FileSource*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            source.position = 0;
            return 0;
        case ZIP_SOURCE_READ:
            return read_at(source, data, length);
        case ZIP_SOURCE_CLOSE:
            return 0;
        case ZIP_SOURCE_STAT: {
            // Checks that libzip's buffer can hold the struct and records an error in the state if
            // it cannot.
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source.error);
            if (st == nullptr) {
                return -1;
            }
            zip_stat_init(st);
            st->size = source.size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR:
            // Commands that fail return -1 and leave the reason in the state; libzip collects it
            // with this command.
            return zip_error_to_data(&source.error, data, length);
        case ZIP_SOURCE_FREE:
            zip_error_fini(&source.error);
            // The state is gone after this, so nothing may touch source below.
            delete &source;
            return 0;
        case ZIP_SOURCE_SEEK: {
            // Works out the target from start, current position or end, and refuses one outside
            // the file.
            const zip_int64_t to = zip_source_seek_compute_offset(source.position, source.size,
                                                                  data, length, &source.error);
            if (to < 0) {
                return -1;
            }
            source.position = static_cast<zip_uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL:
            return static_cast<zip_int64_t>(source.position);
        case ZIP_SOURCE_ACCEPT_EMPTY:
            return 0;  // an empty file is not an archive
        case ZIP_SOURCE_SUPPORTS:
            return ZIP_SOURCE_SUPPORTS_SEEKABLE |
                   ZIP_SOURCE_MAKE_COMMAND_BITMASK(ZIP_SOURCE_ACCEPT_EMPTY);
        default:
            zip_error_set(&source.error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
    }
}

}  // namespace

zip_source_t* make_file_source(int fd, zip_error_t* error) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        zip_error_set(error, ZIP_ER_READ, errno);
        return nullptr;
    }
    auto* state = new FileSource{fd, static_cast<zip_uint64_t>(st.st_size)};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function_create(callback, state, error);
    // Without a source libzip will never send the free command, so the state is still ours to
    // delete.
    if (source == nullptr) {
        delete state;
    }
    return source;
}

}  // namespace zip_reader
