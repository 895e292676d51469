// Reading the central directory: every record, with its ZIP64 field, checked against the end
// records.
#include "zip/internal/central_directory.hpp"

#include <optional>
#include <string_view>

#include "zip/internal/byte_reads.hpp"
#include "zip/internal/end_records.hpp"
#include "zip/internal/entry_names.hpp"
#include "zip/internal/extra_fields.hpp"

namespace zip_reader {
namespace {

constexpr std::uint32_t central_signature = 0x02014b50;
constexpr std::uint16_t zip64_field = 0x0001;
constexpr std::size_t central_size = 46;
// Reading the directory in pieces keeps a lying end record from asking for much memory.
constexpr std::size_t chunk_size = 64 * 1024;

const auto le = little_endian;

Error inconsistent() {
    return invalid(Fault::inconsistent);
}

// The values that overflowed their 32-bit places, from the ZIP64 field, in its order: size,
// compressed size, local header offset.
bool widen(DirectoryEntry& e, std::string_view extra) {
    const bool size = e.size == 0xFFFFFFFF;
    const bool compressed = e.compressed_size == 0xFFFFFFFF;
    const bool offset = e.local_header_offset == 0xFFFFFFFF;
    if (!size && !compressed && !offset) {
        return true;
    }
    const auto field = extra_field(extra, zip64_field);
    if (!field) {
        return false;
    }
    std::size_t at = 0;
    for (auto [wanted, value] :
         {std::pair{size, &e.size}, std::pair{compressed, &e.compressed_size},
          std::pair{offset, &e.local_header_offset}}) {
        if (!wanted) {
            continue;
        }
        if (field->size() < at + 8) {
            return false;
        }
        *value = le(field->data() + at, 8);
        at += 8;
    }
    return true;
}

// The directory's bytes, read as the walk needs them.
class DirectoryBytes {
  public:
    DirectoryBytes(int fd, const DirectoryLocation& d)
        : fd_(fd), begin_(d.offset), end_(d.offset + d.size) {}

    // `size` bytes at `at` (relative to the directory's start); nothing when they are not all
    // inside the directory.
    std::expected<std::optional<std::string_view>, Error> take(std::uint64_t at, std::size_t size) {
        if (at > end_ - begin_ || size > end_ - begin_ - at) {
            return std::nullopt;
        }
        if (at < held_from_ || at + size > held_from_ + held_.size()) {
            held_from_ = at;
            held_.resize(std::max(size, static_cast<std::size_t>(std::min<std::uint64_t>(
                                            chunk_size, end_ - begin_ - at))));
            auto got = read_exactly_at(fd_, begin_ + at, held_);
            if (!got) {
                return std::unexpected(got.error());
            }
            if (!*got) {
                return std::nullopt;
            }
        }
        return std::string_view(held_.data() + (at - held_from_), size);
    }

  private:
    int fd_;
    std::uint64_t begin_;
    std::uint64_t end_;
    std::uint64_t held_from_ = 0;
    std::vector<char> held_;
};

std::expected<CentralDirectory, Error> walk(int fd, std::uint64_t file_size,
                                            const DirectoryLocation& d) {
    // The directory runs right up to the end records: records in a gap after it would be
    // nobody's, and other readers take such a gap for bytes put before the archive.
    if (d.offset > d.end || d.size != d.end - d.offset || d.end > file_size ||
        d.entries > d.size / central_size) {
        return std::unexpected(inconsistent());
    }
    DirectoryBytes bytes(fd, d);
    std::vector<DirectoryEntry> entries;
    entries.reserve(static_cast<std::size_t>(d.entries));
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < d.entries; ++i) {
        auto fixed = bytes.take(at, central_size);
        if (!fixed) {
            return std::unexpected(fixed.error());
        }
        if (!*fixed || le((*fixed)->data(), 4) != central_signature) {
            return std::unexpected(inconsistent());
        }
        const char* r = (*fixed)->data();
        DirectoryEntry e;
        e.made_by_system = static_cast<std::uint8_t>(le(r + 5, 1));
        e.flags = static_cast<std::uint16_t>(le(r + 8, 2));
        e.method = static_cast<std::uint16_t>(le(r + 10, 2));
        e.crc32 = static_cast<std::uint32_t>(le(r + 16, 4));
        e.compressed_size = le(r + 20, 4);
        e.size = le(r + 24, 4);
        const auto name_size = static_cast<std::size_t>(le(r + 28, 2));
        const auto extra_size = static_cast<std::size_t>(le(r + 30, 2));
        const auto comment_size = static_cast<std::size_t>(le(r + 32, 2));
        const bool other_disk = le(r + 34, 2) != 0;
        e.external_attributes = static_cast<std::uint32_t>(le(r + 38, 4));
        e.local_header_offset = le(r + 42, 4);
        auto variable = bytes.take(at + central_size, name_size + extra_size);
        if (!variable) {
            return std::unexpected(variable.error());
        }
        if (!*variable) {
            return std::unexpected(inconsistent());
        }
        const std::string_view name = (*variable)->substr(0, name_size);
        const std::string_view extra = (*variable)->substr(name_size);
        if (!widen(e, extra)) {
            return std::unexpected(inconsistent());
        }
        if (other_disk && e.local_header_offset != 0xFFFFFFFF) {
            return std::unexpected(unsupported(Fault::multi_disk));
        }
        e.name = entry_name(name, e.flags, extra);
        if (e.name != name) {
            e.raw_name = std::string(name);
        }
        entries.push_back(std::move(e));
        at += central_size + name_size + extra_size + comment_size;
    }
    // Records past the count would be left out of the installation without a word.
    if (at != d.size) {
        return std::unexpected(inconsistent());
    }
    return CentralDirectory{std::move(entries), d.offset, d.size};
}

}  // namespace

std::expected<CentralDirectory, Error> read_central_directory(int fd, std::uint64_t file_size) {
    auto candidates = find_end_records(fd, file_size);
    if (!candidates) {
        return std::unexpected(candidates.error());
    }
    // The last end record in the file that leads to a sound directory is the archive's; when
    // none does, the last one's complaint counts.
    std::optional<Error> first_error;
    for (const auto& location : *candidates) {
        auto directory =
            location ? walk(fd, file_size, *location)
                     : std::expected<CentralDirectory, Error>(std::unexpected(location.error()));
        if (directory) {
            return directory;
        }
        if (directory.error().kind == ErrorKind::Io) {
            return std::unexpected(directory.error());
        }
        if (!first_error) {
            first_error = directory.error();
        }
    }
    return std::unexpected(*first_error);
}

}  // namespace zip_reader
