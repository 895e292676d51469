// Opening an archive and its entries: the central directory, the local headers and the
// decoder for each entry.
#include "zip/archive.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "zip/internal/byte_reads.hpp"
#include "zip/internal/central_directory.hpp"
#include "zip/internal/decoder.hpp"
#include "zip/internal/entry_layout.hpp"
#include "zip/internal/entry_rules.hpp"

namespace zip_reader {
namespace {

// Opens a ZIP archive on a file descriptor and gives access to its entries. Archive::open reads
// the central directory and works out a limit for each entry's data; open_entry then checks one
// entry against its local header and builds an Entry around a State. Entry::read asks the State's
// reader for bytes, and the reader draws the stored ones from a FileRangeInput. The descriptor and
// the optional ReadWindow are borrowed: nothing here closes or frees them, so they must outlast
// the entries that use them.
constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint16_t encrypted_flag = 0x0001;

// The entry's stored bytes, straight from the file.
class FileRangeInput final : public RawInput {
  public:
    FileRangeInput(int fd, std::uint64_t offset, std::uint64_t size, ReadWindow* window)
        : fd_(fd), offset_(offset), left_(size), window_(window) {}

    std::expected<std::size_t, Error> read(std::span<std::byte> out) override {
        // The smaller of the two is taken in 64 bits, so the cast cannot cut it off. With 10 bytes
        // left and room for 4,096, this call reads 10 and the next returns 0, the end of the data.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
        if (n == 0) {
            return 0;
        }
        const std::span<char> to(reinterpret_cast<char*>(out.data()), n);
        auto got = window_ != nullptr ? window_->read_exactly_at(fd_, offset_, to)
                                      : read_exactly_at(fd_, offset_, to);
        if (!got) {
            return std::unexpected(got.error());
        }
        if (!*got) {
            return std::unexpected(invalid(Fault::truncated));  // the file shrank
        }
        // Moved on after a full read, so a failed one leaves the position as it was.
        offset_ += n;
        left_ -= n;
        return n;
    }

  private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t left_;
    ReadWindow* window_;
};

}  // namespace

// Held through a pointer, so moving an Entry leaves input and the reader built on it at the same
// address.
struct Entry::State {
    // The zip_reader:: prefixes are needed: inside Entry, its members unix_mode and
    // decoding_memory hide the free functions of the same names.
    State(int fd, std::uint64_t data_offset, CodecFactory factory, const DirectoryEntry& e,
          ReadWindow* window)
        : name(e.name),
          mode(zip_reader::unix_mode(e.made_by_system, e.external_attributes)),
          size(e.size),
          memory(zip_reader::decoding_memory(EntryFacts{e.method, e.size, e.crc32})),
          input(fd, data_offset, e.compressed_size, window),
          reader(input, factory, EntryFacts{e.method, e.size, e.crc32}) {}

    std::string name;
    std::optional<std::uint32_t> mode;
    std::uint64_t size;
    std::uint64_t memory;
    // Must stay declared before reader: members are initialised in declaration order, and reader
    // is constructed from input.
    FileRangeInput input;
    EntryReader reader;
};

std::expected<Archive, Error> Archive::open(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return std::unexpected(io_error(errno));
    }
    const auto file_size = static_cast<std::uint64_t>(st.st_size);
    auto directory = read_central_directory(fd, file_size);
    if (!directory) {
        return std::unexpected(directory.error());
    }
    // Has to run before the directory is moved into the Archive below. The limits share the
    // entries' indexes.
    auto limits = entry_limits(*directory, file_size);
    if (!limits) {
        return std::unexpected(limits.error());
    }
    return Archive(fd, file_size, std::move(*directory), std::move(*limits));
}

Archive::Archive(int fd, std::uint64_t file_size, CentralDirectory directory,
                 std::vector<std::uint64_t> limits)
    : fd_(fd),
      file_size_(file_size),
      directory_(std::make_unique<const CentralDirectory>(std::move(directory))),
      limits_(std::move(limits)) {}

// A moved-from Archive has a null directory_, so entry_count and open_entry must not be called on
// it.
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

std::uint64_t Archive::entry_count() const {
    return directory_->entries.size();
}

std::expected<Entry, Error> Archive::open_entry(std::uint64_t index, ReadWindow* window) {
    if (index >= directory_->entries.size()) {
        return std::unexpected(Error{ErrorKind::FileNotFound, {}});
    }
    const DirectoryEntry& e = directory_->entries[index];
    // Flags and method come from the central record, so an entry that cannot be decoded is refused
    // before the file is read.
    if ((e.flags & encrypted_flag) != 0) {
        return std::unexpected(unsupported(Fault::encrypted));
    }
    const CodecFactory factory = codec_for(e.method);
    if (factory == nullptr) {
        return std::unexpected(unsupported(Fault::method_unsupported));
    }
    // The header and the name the central record gives, in one read: open() made sure they fit.
    // Most fit on the stack.
    const std::string_view name = e.stored_name();
    const std::size_t header_size = local_header_size + name.size();
    std::array<char, 256> small;
    // Stays empty when the header fits in small, and the next line chooses the buffer by that.
    // With the 30 fixed bytes of a local header, names of up to 226 bytes fit.
    std::vector<char> large(header_size > small.size() ? header_size : 0);
    const std::span<char> header(large.empty() ? small.data() : large.data(), header_size);
    auto got = window != nullptr ? window->read_exactly_at(fd_, e.local_header_offset, header)
                                 : read_exactly_at(fd_, e.local_header_offset, header);
    if (!got) {
        return std::unexpected(got.error());
    }
    // A short read is ruled out first, as the buffer is not completely filled then.
    if (!*got || little_endian(header.data(), 4) != local_header_signature) {
        return std::unexpected(invalid(Fault::bad_local_header));
    }
    // Tools disagree on the name when the two differ; such an archive is not what it shows.
    if (little_endian(header.data() + 26, 2) != name.size() ||
        std::string_view(header.data() + local_header_size, name.size()) != name) {
        return std::unexpected(invalid(Fault::local_name_differs));
    }
    // The local extra field may differ in length from the central one.
    const std::uint64_t limit = limits_[index];
    // The length of the local extra field is at offset 28. A header at 1,000 with a 5-byte name
    // and 20 extra bytes puts the data at 1,055.
    const std::uint64_t data_offset = e.local_header_offset + local_header_size + name.size() +
                                      little_endian(header.data() + 28, 2);
    // The first test keeps the subtraction from wrapping, and subtracting avoids a sum that could
    // overflow. With a limit of 1,500 and data at 1,055, 445 bytes pass and 446 do not.
    if (data_offset > limit || e.compressed_size > limit - data_offset) {
        return std::unexpected(past_limit(limit, *directory_, file_size_));
    }
    return Entry(std::make_unique<Entry::State>(fd_, data_offset, factory, e, window));
}

Entry::Entry(std::unique_ptr<State> state) : state_(std::move(state)) {}
Entry::Entry(Entry&&) noexcept = default;
Entry& Entry::operator=(Entry&&) noexcept = default;
// Defined here, like the moves, because unique_ptr needs the complete State to delete it.
Entry::~Entry() = default;

const std::string& Entry::name() const {
    return state_->name;
}

// name() returns the stored name unchecked; this is the form to build a file path from, and it can
// be empty.
std::optional<std::string> Entry::safe_path() const {
    return safe_relative_path(state_->name);
}

bool Entry::is_folder() const {
    return is_folder_name(state_->name);
}

std::optional<std::uint32_t> Entry::unix_mode() const {
    return state_->mode;
}

std::uint64_t Entry::size() const {
    return state_->size;
}

std::uint64_t Entry::decoding_memory() const {
    return state_->memory;
}

// Successive calls continue where the last one stopped; to start over, open the entry again.
std::expected<std::size_t, Error> Entry::read(std::span<std::byte> out) {
    return state_->reader.read(out);
}

}  // namespace zip_reader
