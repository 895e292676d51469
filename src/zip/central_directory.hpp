#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "zip/error.hpp"

struct zip;
typedef struct zip zip_t;

namespace zip_reader {

// What the central directory holds beyond what libzip tells.
struct CentralDirectory {
    // Where each entry's local header starts, by entry index.
    std::vector<std::uint64_t> local_header_offsets;
    // The whole stored names of the entries whose name holds a NUL byte, by entry index.
    // libzip hands such names back with every NUL turned into a space, which would let a name
    // like "Korva/a\0b.rb" pass for the harmless "Korva/a b.rb".
    std::unordered_map<std::uint64_t, std::string> names_with_nul;
};

// Reads the central directory of the file again, and makes sure it is the one libzip read by
// matching every entry's name.
std::expected<CentralDirectory, Error> read_central_directory(int fd, zip_t* archive);

// Reads `out.size()` bytes at `offset`; false when the file ends first.
std::expected<bool, Error> read_exactly_at(int fd, std::uint64_t offset, std::span<char> out);

// The little-endian number of `bytes` bytes at p.
std::uint64_t little_endian(const char* p, int bytes);

}  // namespace zip_reader
