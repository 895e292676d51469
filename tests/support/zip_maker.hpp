#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Makers of test archives: libzip's writer, 7-Zip as an independent one, and a byte-level writer
// for archives that neither will make (odd names, wrong checksums, methods libzip cannot write).
namespace testing_support {

// One entry for libzip's writer. A name ending in "/" makes a folder entry.
struct ZipItem {
    std::string name;
    std::string data;
    std::int32_t method = 0;                 // ZIP_CM_STORE, ZIP_CM_DEFLATE or ZIP_CM_BZIP2
    std::optional<std::uint32_t> unix_mode;  // recorded with Unix as the making system
    std::uint16_t encryption = 0;            // a ZIP_EM_* method, with the password "secret"
};

// Writes the archive with libzip; fails the test when libzip refuses.
void make_zip(const std::filesystem::path& archive, const std::vector<ZipItem>& items);

// Runs `7zz a -tzip -mm={method} {archive} {names...}` inside `folder`; fails the test on a
// non-zero exit.
void make_zip_7z(const std::filesystem::path& archive, const std::filesystem::path& folder,
                 const std::vector<std::string>& names, const std::string& method);

// One entry as the byte-level writer lays it out.
struct RawEntry {
    std::string name;    // the stored name bytes, NUL allowed
    std::string stored;  // the stored (possibly compressed) data
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;  // as recorded
    std::uint64_t size = 0;   // decompressed size as recorded
    std::uint8_t system = 3;  // the making system: 0 MS-DOS, 3 Unix
    std::uint32_t external_attributes = 0;
    std::uint16_t flags = 0;    // general purpose bits
    std::string central_extra;  // extra fields of the central directory record
    std::string trailer;        // bytes after the stored data, such as a data descriptor
};

// A Stored entry with its true size and CRC-32.
RawEntry stored_entry(std::string name, std::string data);
// A Zstandard (method 93) entry with its true size and CRC-32.
RawEntry zstd_entry(std::string name, const std::string& data);

// The bytes of a ZIP archive holding the entries in order; with `zip64_end`, the central
// directory is found through ZIP64 end records and local header offsets sit in ZIP64 fields.
std::string raw_zip(const std::vector<RawEntry>& entries, bool zip64_end = false);

// A package of many small files: Korva.rb with this content and `files` files under Korva/lib,
// large enough for an installation to be caught in the middle of its extraction.
std::string many_files_package(int files, const std::string& entry_file);

// Text that compresses well, different for each seed.
std::string compressible_text(std::size_t size, unsigned seed);
// Bytes that do not compress.
std::string random_bytes(std::size_t size, unsigned seed);

}  // namespace testing_support
