// Finding the end records, and the ZIP64 ones, that say where the central directory is.
#include "zip/internal/end_records.hpp"

#include <algorithm>
#include <optional>

#include "zip/internal/byte_reads.hpp"

namespace zip_reader {
namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t max_comment = 0xFFFF;

const auto le = little_endian;

Error inconsistent() {
    return invalid(Fault::inconsistent);
}

// A value of the end record, or its ZIP64 counterpart when the end record has no room for it.
// When both hold a value they must agree.
std::optional<std::uint64_t> pick(std::uint64_t value, std::uint64_t overflow_mark,
                                  std::uint64_t zip64) {
    if (value == overflow_mark || value == zip64) {
        return zip64;
    }
    return std::nullopt;
}

// The ZIP64 end record named by the locator before the end record at `at`, when there is one.
// Nothing when no locator stands there: the bytes belong to an entry or its name.
std::expected<std::optional<DirectoryLocation>, Error> zip64_location(int fd, std::uint64_t at,
                                                                      const char* end_record) {
    if (at < zip64_locator_size) {
        return std::nullopt;
    }
    char locator[zip64_locator_size];
    auto got = read_exactly_at(fd, at - zip64_locator_size, locator);
    if (!got) {
        return std::unexpected(got.error());
    }
    if (!*got || le(locator, 4) != zip64_locator_signature) {
        return std::nullopt;
    }
    const std::uint64_t record_at = le(locator + 8, 8);
    char record[zip64_end_size];
    if (record_at > at - zip64_locator_size - zip64_end_size) {
        return std::nullopt;  // not before the locator: not a ZIP64 end record
    }
    got = read_exactly_at(fd, record_at, record);
    if (!got) {
        return std::unexpected(got.error());
    }
    if (!*got || le(record, 4) != zip64_end_signature) {
        return std::nullopt;
    }
    if (le(locator + 4, 4) != 0 || le(locator + 16, 4) > 1 || le(record + 16, 4) != 0 ||
        le(record + 20, 4) != 0 || le(end_record + 4, 2) != 0 || le(end_record + 6, 2) != 0) {
        return std::unexpected(unsupported(Fault::multi_disk));
    }
    DirectoryLocation d;
    d.entries = le(record + 32, 8);
    if (le(record + 24, 8) != d.entries) {
        return std::unexpected(inconsistent());  // entries on this disk and in all
    }
    d.size = le(record + 40, 8);
    d.offset = le(record + 48, 8);
    d.end = record_at;
    return d;
}

std::expected<DirectoryLocation, Error> locate(int fd, std::uint64_t at, const char* end_record) {
    DirectoryLocation plain{le(end_record + 16, 4), le(end_record + 12, 4), le(end_record + 10, 2),
                            at};
    const bool needs_zip64 = plain.entries == 0xFFFF || le(end_record + 8, 2) == 0xFFFF ||
                             plain.size == 0xFFFFFFFF || plain.offset == 0xFFFFFFFF;
    auto zip64 = zip64_location(fd, at, end_record);
    if (!zip64 && zip64.error().kind == ErrorKind::Io) {
        return std::unexpected(zip64.error());
    }
    std::optional<Error> complaint;
    if (!zip64) {
        complaint = zip64.error();
    } else if (!*zip64) {
        complaint = inconsistent();
    } else if (!pick(plain.entries, 0xFFFF, (*zip64)->entries) ||
               !pick(plain.size, 0xFFFFFFFF, (*zip64)->size) ||
               !pick(plain.offset, 0xFFFFFFFF, (*zip64)->offset)) {
        complaint = inconsistent();
    }
    if (!complaint) {
        return **zip64;
    }
    if (needs_zip64) {
        return std::unexpected(*complaint);
    }
    // The end record holds every value itself; what stands before it may be the bytes of a name
    // that only look like a locator.
    if (le(end_record + 4, 2) != 0 || le(end_record + 6, 2) != 0 ||
        le(end_record + 8, 2) != plain.entries) {
        return std::unexpected(unsupported(Fault::multi_disk));
    }
    return plain;
}

}  // namespace

std::expected<std::vector<std::expected<DirectoryLocation, Error>>, Error> find_end_records(
    int fd, std::uint64_t file_size) {
    const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, end_size + max_comment);
    std::vector<char> tail(tail_size);
    auto got = read_exactly_at(fd, file_size - tail_size, tail);
    if (!got) {
        return std::unexpected(got.error());
    }
    if (!*got) {
        return std::unexpected(invalid(Fault::truncated));
    }
    std::vector<std::expected<DirectoryLocation, Error>> found;
    for (std::size_t p = tail_size >= end_size ? tail_size - end_size + 1 : 0; p-- > 0;) {
        if (le(tail.data() + p, 4) != end_signature) {
            continue;
        }
        auto location = locate(fd, file_size - tail_size + p, tail.data() + p);
        if (!location && location.error().kind == ErrorKind::Io) {
            return std::unexpected(location.error());
        }
        found.push_back(std::move(location));
    }
    if (found.empty()) {
        return std::unexpected(invalid(Fault::not_zip));
    }
    return found;
}

}  // namespace zip_reader
