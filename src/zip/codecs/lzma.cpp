// Method 14, LZMA, over liblzma's raw LZMA1 decoder.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "zip/codecs/liblzma_stream.hpp"

namespace zip_reader::codecs {
namespace {

// Method 14: a 4-byte header (encoder version, then the size of the properties), the 5 bytes of
// LZMA1 properties, then raw LZMA1 data that may or may not end with an end marker.
class Lzma final : public Codec {
  public:
    explicit Lzma(std::uint64_t size) : size_(size) {}

    std::expected<CodecStep, Error> step(std::span<const std::byte> in, std::span<std::byte> out,
                                         bool) override {
        if (header_seen_ < header_.size()) {
            const std::size_t n = std::min(in.size(), header_.size() - header_seen_);
            std::memcpy(header_.data() + header_seen_, in.data(), n);
            header_seen_ += n;
            if (header_seen_ == header_.size()) {
                if (auto started = start(); !started) {
                    return std::unexpected(started.error());
                }
            }
            return CodecStep{n, 0, false};
        }
        return stream_.step(in, out);
    }

  private:
    static constexpr std::size_t properties_size = 5;

    std::expected<void, Error> start() {
        const auto declared = static_cast<std::size_t>(std::to_integer<unsigned>(header_[2]) |
                                                       std::to_integer<unsigned>(header_[3]) << 8);
        if (declared != properties_size) {
            return std::unexpected(invalid(Fault::lzma_properties_invalid));
        }
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
        if (lzma_properties_decode(&filters[0], nullptr,
                                   reinterpret_cast<const std::uint8_t*>(header_.data() + 4),
                                   properties_size) != LZMA_OK) {
            return std::unexpected(invalid(Fault::lzma_properties_invalid));
        }
        // The central directory knows the size; the end marker is optional (general purpose
        // bit 1 only announces it), so accept it when it comes right after the last byte.
        auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
        // No match reaches further back than the entry is long: a dictionary declared larger
        // than that would only reserve memory that is never used.
        options->dict_size = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            options->dict_size, std::max<std::uint64_t>(size_, LZMA_DICT_SIZE_MIN)));
        // As the xz and Zstandard decoders refuse larger windows.
        if (options->dict_size > decoder_memory_cap) {
            std::free(options);
            return std::unexpected(unsupported(Fault::needs_too_much_memory));
        }
        filters[0].id = LZMA_FILTER_LZMA1EXT;
        options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
        options->ext_size_low = static_cast<std::uint32_t>(size_);
        options->ext_size_high = static_cast<std::uint32_t>(size_ >> 32);
        const lzma_ret rc = lzma_raw_decoder(stream_.get(), filters);
        std::free(options);
        if (rc == LZMA_MEM_ERROR) {
            return std::unexpected(io_error());
        }
        if (rc != LZMA_OK) {
            return std::unexpected(unsupported(Fault::lzma_settings_unsupported));
        }
        return {};
    }

    std::uint64_t size_;
    std::array<std::byte, 4 + properties_size> header_{};
    std::size_t header_seen_ = 0;
    LiblzmaStream stream_;
};

}  // namespace

std::expected<std::unique_ptr<Codec>, Error> lzma(const EntryFacts& facts) {
    return std::make_unique<Lzma>(facts.size);
}

}  // namespace zip_reader::codecs
