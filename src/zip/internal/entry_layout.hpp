// Where the entries lie in the file. Entries that share bytes with each other or with the central
// directory would let a small archive unpack the same data many times over, so each entry gets a
// span of its own: from its local header up to whatever comes next in the file.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "zip/error.hpp"
#include "zip/internal/central_directory.hpp"

namespace zip_reader {

// The bytes of one entry: its local header, name, extra field and compressed data. A data
// descriptor after the data is not counted; it lies in the gap up to the next entry.
constexpr std::uint64_t local_header_size = 30;

// For every entry, in central directory order, the file offset its bytes must end by: the next
// local header in the file, the central directory when the entry lies before it, or the end of the
// file. Refuses two records naming one local header, a local header inside the directory, and an
// entry that cannot fit even with an empty local extra field. Sorts once: O(n log n).
std::expected<std::vector<std::uint64_t>, Error> entry_limits(const CentralDirectory& directory,
                                                              std::uint64_t file_size);

// The complaint about an entry whose bytes run past `limit`, naming what it runs into.
Error past_limit(std::uint64_t limit, const CentralDirectory& directory, std::uint64_t file_size);

}  // namespace zip_reader
