// The CRC-32 that checks every entry's data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip_reader {

// Continues the CRC-32 of a ZIP entry (start with 0) over the next bytes.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace zip_reader
