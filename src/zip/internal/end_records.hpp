// The records at the end of an archive that say where its central directory is.
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "zip/error.hpp"

namespace zip_reader {

struct DirectoryLocation {
    std::uint64_t offset = 0;   // of the first central directory record
    std::uint64_t size = 0;     // of all the records together
    std::uint64_t entries = 0;  // the number of records
    std::uint64_t end = 0;      // where the end records begin: the directory must stop there
};

// The end records found in the file's tail, last first: a comment may hold something that looks
// like an end record, so every candidate is offered. Each is followed to its ZIP64 end record when
// it needs one. A candidate that is plainly damaged comes as an error. No candidate at all is
// Fault::not_zip ("Not a zip archive").
std::expected<std::vector<std::expected<DirectoryLocation, Error>>, Error> find_end_records(
    int fd, std::uint64_t file_size);

}  // namespace zip_reader
