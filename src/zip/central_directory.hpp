#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "zip/error.hpp"

namespace zip_reader {

// What the central directory records about one entry.
struct DirectoryEntry {
    std::string name;  // as text (see entry_name), NUL bytes kept
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint8_t made_by_system = 0;
    std::uint32_t external_attributes = 0;
};

// Reads the central directory of an open file of `file_size` bytes: the end record, its ZIP64
// end record when it has one, and every record with its ZIP64 field.
std::expected<std::vector<DirectoryEntry>, Error> read_central_directory(int fd,
                                                                         std::uint64_t file_size);

}  // namespace zip_reader
