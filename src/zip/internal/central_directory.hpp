// The central directory's records, as read from the archive.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zip/error.hpp"

namespace zip_reader {

// What the central directory records about one entry.
struct DirectoryEntry {
    std::string name;  // as text (see entry_name), NUL bytes kept
    // The name's bytes as stored, kept only when they differ from `name`.
    std::optional<std::string> raw_name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint8_t made_by_system = 0;
    std::uint32_t external_attributes = 0;

    std::string_view stored_name() const { return raw_name ? *raw_name : name; }
};

// The central directory: its records in order, and the bytes of the file it takes.
struct CentralDirectory {
    std::vector<DirectoryEntry> entries;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Reads the central directory of an open file of `file_size` bytes: the end record, its ZIP64
// end record when it has one, and every record with its ZIP64 field. The declared count of
// records must fill the declared size exactly, and the directory must reach the end records: a
// record left out of either is refused, not skipped.
std::expected<CentralDirectory, Error> read_central_directory(int fd, std::uint64_t file_size);

}  // namespace zip_reader
