#include <zstd.h>
#include <zstd_errors.h>

#include "zip/codecs/codecs.hpp"

namespace zip_reader::codecs {
namespace {

class Zstd final : public Codec {
  public:
    ~Zstd() override { ZSTD_freeDStream(stream_); }

    bool init() { return (stream_ = ZSTD_createDStream()) != nullptr; }

    std::expected<CodecStep, Error> step(std::span<const std::byte> in, std::span<std::byte> out,
                                         bool input_ended) override {
        // The data may hold several frames; it ends where a frame ends and no bytes follow.
        if (in.empty() && input_ended && frame_complete_) {
            return CodecStep{0, 0, true};
        }
        ZSTD_inBuffer input{in.data(), in.size(), 0};
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        const std::size_t rc = ZSTD_decompressStream(stream_, &output, &input);
        if (ZSTD_isError(rc)) {
            if (ZSTD_getErrorCode(rc) == ZSTD_error_memory_allocation) {
                return std::unexpected(io_error());
            }
            if (ZSTD_getErrorCode(rc) == ZSTD_error_frameParameter_windowTooLarge) {
                return std::unexpected(unsupported("Zstandard window too large"));
            }
            return std::unexpected(invalid(corrupt_data));
        }
        if (rc == 0) {
            frame_complete_ = true;
        } else if (input.pos > 0 || output.pos > 0) {
            frame_complete_ = false;
        }
        return CodecStep{input.pos, output.pos,
                         frame_complete_ && input_ended && input.pos == in.size()};
    }

  private:
    ZSTD_DStream* stream_ = nullptr;
    bool frame_complete_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Codec>, Error> zstd(const EntryFacts&) {
    return make_initialised<Zstd>();
}

}  // namespace zip_reader::codecs
