// Method 95, XZ, over liblzma's stream decoder.
#include "zip/codecs/liblzma_stream.hpp"

namespace zip_reader::codecs {
namespace {

// Enough for every xz preset (-9 needs 65 MiB); streams that want more are refused.
constexpr std::uint64_t xz_memory_limit = decoder_memory_cap;

// Method 95 stores a whole .xz stream.
class Xz final : public Codec {
  public:
    lzma_ret init() { return lzma_stream_decoder(stream_.get(), xz_memory_limit, 0); }

    std::expected<CodecStep, Error> step(std::span<const std::byte> in, std::span<std::byte> out,
                                         bool) override {
        return stream_.step(in, out);
    }

  private:
    LiblzmaStream stream_;
};

}  // namespace

std::expected<std::unique_ptr<Codec>, Error> xz(const EntryFacts&) {
    auto codec = std::make_unique<Xz>();
    if (codec->init() != LZMA_OK) {
        return std::unexpected(io_error());
    }
    return codec;
}

}  // namespace zip_reader::codecs
