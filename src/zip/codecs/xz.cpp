#include "zip/codecs/liblzma_stream.hpp"

namespace zip_reader::codecs {
namespace {

// Method 95 stores a whole .xz stream.
class Xz final : public Codec {
  public:
    lzma_ret init() { return lzma_stream_decoder(stream_.get(), UINT64_MAX, 0); }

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
