#include "zip/archive.hpp"

#include <zip.h>

#include <utility>

#include "base/text.hpp"
#include "zip/decoder.hpp"
#include "zip/entry_rules.hpp"
#include "zip/file_source.hpp"

namespace zip_reader {
namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;

// The entry's stored bytes as libzip hands them over, undecoded.
class LibzipInput final : public RawInput {
  public:
    explicit LibzipInput(zip_file_t* file) : file_(file) {}
    ~LibzipInput() override { zip_fclose(file_); }
    LibzipInput(const LibzipInput&) = delete;
    LibzipInput& operator=(const LibzipInput&) = delete;

    std::expected<std::size_t, Error> read(std::span<std::byte> out) override {
        const zip_int64_t n = zip_fread(file_, out.data(), out.size());
        if (n < 0) {
            return std::unexpected(from_libzip(zip_file_get_error(file_)));
        }
        return static_cast<std::size_t>(n);
    }

  private:
    zip_file_t* file_;
};

}  // namespace

struct Entry::State {
    State(zip_file_t* file, CodecFactory factory, const EntryFacts& facts)
        : input(file), reader(input, factory, facts) {}

    std::string name;
    std::optional<std::uint32_t> mode;
    LibzipInput input;
    EntryReader reader;
};

std::expected<Archive, Error> Archive::open(int fd) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = make_file_source(fd, &error);
    if (source == nullptr) {
        Error e = from_libzip(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(e));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        Error e = from_libzip(&error);
        zip_error_fini(&error);
        return std::unexpected(std::move(e));
    }
    zip_error_fini(&error);
    auto directory = read_central_directory(fd, archive);
    if (!directory) {
        zip_discard(archive);
        return std::unexpected(directory.error());
    }
    return Archive(fd, archive, std::move(*directory));
}

Archive::Archive(int fd, zip_t* archive, CentralDirectory directory)
    : fd_(fd), archive_(archive), directory_(std::move(directory)) {}

Archive::Archive(Archive&& other) noexcept
    : fd_(other.fd_),
      archive_(std::exchange(other.archive_, nullptr)),
      directory_(std::move(other.directory_)) {}

Archive& Archive::operator=(Archive&& other) noexcept {
    if (this != &other) {
        if (archive_ != nullptr) {
            zip_discard(archive_);
        }
        fd_ = other.fd_;
        archive_ = std::exchange(other.archive_, nullptr);
        directory_ = std::move(other.directory_);
    }
    return *this;
}

Archive::~Archive() {
    if (archive_ != nullptr) {
        zip_discard(archive_);  // read-only: nothing to write back
    }
}

std::uint64_t Archive::entry_count() const {
    return static_cast<std::uint64_t>(zip_get_num_entries(archive_, 0));
}

std::expected<Entry, Error> Archive::open_entry(std::uint64_t index) {
    zip_stat_t st;
    if (zip_stat_index(archive_, index, 0, &st) != 0) {
        return std::unexpected(from_libzip(zip_get_error(archive_)));
    }
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE) {
        return std::unexpected(from_libzip(ZIP_ER_NOPASSWD));
    }
    const CodecFactory factory = codec_for(st.comp_method);
    if (factory == nullptr) {
        return std::unexpected(from_libzip(ZIP_ER_COMPNOTSUPP));
    }
    // libzip finds the data behind the local header without looking at its signature.
    char signature[4];
    auto got = read_exactly_at(fd_, directory_.local_header_offsets.at(index), signature);
    if (!got) {
        return std::unexpected(got.error());
    }
    if (!*got || little_endian(signature, 4) != local_header_signature) {
        return std::unexpected(invalid("Invalid local file header"));
    }
    // Raw stored bytes: every method, including those libzip could decode, goes through our
    // decoders, so each gets the same size and CRC-32 checks.
    zip_file_t* file = zip_fopen_index(archive_, index, ZIP_FL_COMPRESSED);
    if (file == nullptr) {
        return std::unexpected(from_libzip(zip_get_error(archive_)));
    }
    auto state =
        std::make_unique<Entry::State>(file, factory, EntryFacts{st.comp_method, st.size, st.crc});
    if (auto found = directory_.names_with_nul.find(index);
        found != directory_.names_with_nul.end()) {
        state->name = text::to_valid_utf8(found->second);
    } else {
        const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
        if (name == nullptr) {
            return std::unexpected(from_libzip(zip_get_error(archive_)));
        }
        state->name = name;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0) {
        state->mode = zip_reader::unix_mode(system, attributes);
    }
    return Entry(std::move(state));
}

Entry::Entry(std::unique_ptr<State> state) : state_(std::move(state)) {}
Entry::Entry(Entry&&) noexcept = default;
Entry& Entry::operator=(Entry&&) noexcept = default;
Entry::~Entry() = default;

const std::string& Entry::name() const {
    return state_->name;
}

std::optional<std::string> Entry::safe_path() const {
    return safe_relative_path(state_->name);
}

bool Entry::is_folder() const {
    return is_folder_name(state_->name);
}

std::optional<std::uint32_t> Entry::unix_mode() const {
    return state_->mode;
}

std::expected<std::size_t, Error> Entry::read(std::span<std::byte> out) {
    return state_->reader.read(out);
}

}  // namespace zip_reader
