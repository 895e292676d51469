// A read-only ZIP archive: its structure and its entries' data, read and decoded here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zip/error.hpp"

namespace zip_reader {

class Entry;
struct CentralDirectory;

// Reads an archive file through one block kept in memory, so that the local headers and small
// entries lying next to each other cost one read between them instead of one or two each. A window
// serves one thread and one open file.
class ReadWindow {
  public:
    explicit ReadWindow(std::size_t capacity = 64 * 1024);

    // Reads `out.size()` bytes at `offset`; false when the file ends first. Reads as large as
    // half the window go straight to the file.
    std::expected<bool, Error> read_exactly_at(int fd, std::uint64_t offset, std::span<char> out);

  private:
    // Not filled in when made: a small package reads less than the block holds.
    std::unique_ptr<char[]> block_;
    std::size_t capacity_;
    int fd_ = -1;
    std::uint64_t start_ = 0;  // file offset of block_[0]
    std::size_t size_ = 0;     // bytes of the file in block_
};

class Archive {
  public:
    // Reads the central directory of an open, seekable file and refuses entries that overlap each
    // other or the directory as far as the directory shows. The file stays the caller's and must
    // stay open while the archive and its entries are in use.
    static std::expected<Archive, Error> open(int fd);

    Archive(Archive&&) noexcept;
    Archive& operator=(Archive&&) noexcept;
    ~Archive();

    std::uint64_t entry_count() const;

    // Opens entry `index` (central-directory order) without a password: reads its local header and
    // prepares its decoder, but decodes nothing yet. Encrypted entries, unsupported compression
    // methods, a local name that is not the central one and an entry whose local header makes it
    // overlap the next one fail here. With a window, the header and the entry's data are read
    // through it; the entry must not outlive the window. Entries may be opened and read on several
    // threads at once, each with its own window or none.
    std::expected<Entry, Error> open_entry(std::uint64_t index, ReadWindow* window = nullptr);

  private:
    Archive(int fd, std::uint64_t file_size, CentralDirectory directory,
            std::vector<std::uint64_t> limits);

    int fd_ = -1;
    std::uint64_t file_size_ = 0;
    // Behind a pointer, so that users of the archive never see the directory's records.
    std::unique_ptr<const CentralDirectory> directory_;
    std::vector<std::uint64_t> limits_;  // where each entry's bytes must end (see entry_limits)
};

// One opened entry. It must not outlive its archive.
class Entry {
  public:
    Entry(Entry&&) noexcept;
    Entry& operator=(Entry&&) noexcept;
    ~Entry();

    // The name as stored, as text.
    const std::string& name() const;
    // The name when it is safe to extract (see safe_relative_path).
    std::optional<std::string> safe_path() const;
    bool is_folder() const;
    std::optional<std::uint32_t> unix_mode() const;
    // The size it declares decompressed (reading checks it).
    std::uint64_t size() const;
    // The most memory reading the entry can take (see zip_reader::decoding_memory).
    std::uint64_t decoding_memory() const;

    // Up to out.size() decompressed bytes (out is not empty); 0 at the end of the entry. Bad
    // compressed data, a size or CRC-32 mismatch and read failures are errors.
    std::expected<std::size_t, Error> read(std::span<std::byte> out);

  private:
    friend class Archive;
    struct State;
    explicit Entry(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace zip_reader
