#include "zip/central_directory.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace zip_reader {
namespace {

constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint16_t zip64_field = 0x0001;
constexpr std::uint16_t unicode_path_field = 0x7075;
constexpr std::size_t end_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
constexpr std::size_t central_size = 46;
constexpr std::size_t max_comment = 0xFFFF;

const auto le = little_endian;

std::string with_nul_as_space(std::string name) {
    std::replace(name.begin(), name.end(), '\0', ' ');
    return name;
}

// The data of the extra field `id` among a record's extra fields.
std::optional<std::string_view> extra_field(std::string_view extra, std::uint16_t id) {
    while (extra.size() >= 4) {
        const auto field = static_cast<std::uint16_t>(le(extra.data(), 2));
        const auto size = static_cast<std::size_t>(le(extra.data() + 2, 2));
        if (size > extra.size() - 4) {
            break;
        }
        if (field == id) {
            return extra.substr(4, size);
        }
        extra.remove_prefix(4 + size);
    }
    return std::nullopt;
}

// The name carried by an Info-ZIP Unicode Path field.
std::optional<std::string> unicode_path(std::string_view extra) {
    const auto field = extra_field(extra, unicode_path_field);
    if (!field || field->size() < 5 || (*field)[0] != 1) {
        return std::nullopt;
    }
    return std::string(field->substr(5));
}

// The local header offset of a record, from its ZIP64 field when the record says so.
std::optional<std::uint64_t> local_header_offset(const char* record, std::string_view extra) {
    const std::uint64_t offset = le(record + 42, 4);
    if (offset != 0xFFFFFFFF) {
        return offset;
    }
    const auto field = extra_field(extra, zip64_field);
    if (!field) {
        return std::nullopt;
    }
    // The ZIP64 field holds only the values that overflowed, in this order.
    std::size_t at = 0;
    at += le(record + 24, 4) == 0xFFFFFFFF ? 8 : 0;  // size
    at += le(record + 20, 4) == 0xFFFFFFFF ? 8 : 0;  // compressed size
    if (field->size() < at + 8) {
        return std::nullopt;
    }
    return le(field->data() + at, 8);
}

struct Location {
    std::uint64_t offset;
    std::uint64_t entries;
};

// Where the end record at `at` says the central directory is, following a ZIP64 locator.
std::expected<Location, Error> location_of(int fd, std::uint64_t at, const char* end_record) {
    Location d{le(end_record + 16, 4), le(end_record + 10, 2)};
    if (at < zip64_locator_size) {
        return d;
    }
    char locator[zip64_locator_size];
    auto got = read_exactly_at(fd, at - zip64_locator_size, locator);
    if (!got) {
        return std::unexpected(got.error());
    }
    if (!*got || le(locator, 4) != zip64_locator_signature) {
        return d;
    }
    char end64[zip64_end_size];
    got = read_exactly_at(fd, le(locator + 8, 8), end64);
    if (!got) {
        return std::unexpected(got.error());
    }
    if (*got && le(end64, 4) == zip64_end_signature) {
        d = Location{le(end64 + 48, 8), le(end64 + 32, 8)};
    }
    return d;
}

// Walks the directory; nothing when it is not the one libzip read.
std::expected<std::optional<CentralDirectory>, Error> walk(int fd, zip_t* archive, Location d) {
    CentralDirectory found;
    found.local_header_offsets.reserve(static_cast<std::size_t>(d.entries));
    std::uint64_t at = d.offset;
    std::vector<char> variable;
    for (std::uint64_t i = 0; i < d.entries; ++i) {
        char record[central_size];
        auto got = read_exactly_at(fd, at, record);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (!*got || le(record, 4) != central_signature) {
            return std::nullopt;
        }
        const auto name_size = static_cast<std::size_t>(le(record + 28, 2));
        const auto extra_size = static_cast<std::size_t>(le(record + 30, 2));
        const auto comment_size = static_cast<std::size_t>(le(record + 32, 2));
        variable.resize(name_size + extra_size);
        got = read_exactly_at(fd, at + central_size, variable);
        if (!got) {
            return std::unexpected(got.error());
        }
        const char* known = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
        if (!*got || known == nullptr) {
            return std::nullopt;
        }
        const std::string_view extra(variable.data() + name_size, extra_size);
        // libzip's name comes from the name field or, when it took that instead, from the
        // Unicode Path field; either way with NUL turned into space.
        std::string stored(variable.data(), name_size);
        if (with_nul_as_space(stored) != known) {
            auto alternative = unicode_path(extra);
            if (!alternative || with_nul_as_space(*alternative) != known) {
                return std::nullopt;
            }
            stored = std::move(*alternative);
        }
        if (stored.find('\0') != std::string::npos) {
            found.names_with_nul.emplace(i, std::move(stored));
        }
        const auto offset = local_header_offset(record, extra);
        if (!offset) {
            return std::nullopt;
        }
        found.local_header_offsets.push_back(*offset);
        at += central_size + name_size + extra_size + comment_size;
    }
    return found;
}

}  // namespace

std::uint64_t little_endian(const char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = v << 8 | static_cast<unsigned char>(p[i]);
    }
    return v;
}

std::expected<bool, Error> read_exactly_at(int fd, std::uint64_t offset, std::span<char> out) {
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
            return std::unexpected(io_error());
        }
        if (n == 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::expected<CentralDirectory, Error> read_central_directory(int fd, zip_t* archive) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return std::unexpected(io_error());
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto count = static_cast<std::uint64_t>(zip_get_num_entries(archive, 0));
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, end_size + max_comment);
    std::vector<char> tail(tail_size);
    auto got = read_exactly_at(fd, size - tail_size, tail);
    if (!got) {
        return std::unexpected(got.error());
    }
    if (!*got) {
        return std::unexpected(invalid("Premature end of file"));
    }
    // Try every end record from the back, as a comment may hold something that looks like one.
    for (std::size_t p = tail_size >= end_size ? tail_size - end_size + 1 : 0; p-- > 0;) {
        if (le(tail.data() + p, 4) != end_signature) {
            continue;
        }
        auto location = location_of(fd, size - tail_size + p, tail.data() + p);
        if (!location) {
            return std::unexpected(location.error());
        }
        if (location->entries != count) {
            continue;
        }
        auto walked = walk(fd, archive, *location);
        if (!walked) {
            return std::unexpected(walked.error());
        }
        if (*walked) {
            return std::move(**walked);
        }
    }
    return std::unexpected(invalid("Central directory does not match its end record"));
}

}  // namespace zip_reader
