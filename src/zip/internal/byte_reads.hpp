// Positioned reads of the archive file and the little-endian numbers in its records.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "zip/error.hpp"

namespace zip_reader {

// Reads `out.size()` bytes at `offset`; false when the file ends first.
std::expected<bool, Error> read_exactly_at(int fd, std::uint64_t offset, std::span<char> out);

// The little-endian number of `bytes` bytes at p.
std::uint64_t little_endian(const char* p, int bytes);

}  // namespace zip_reader
