// Method 93, Zstandard, over libzstd.
#include <zstd.h>
#include <zstd_errors.h>

#include <memory>

#include "zip/codecs/codecs.hpp"

namespace zip_reader::codecs {
namespace {

struct FreeStream {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// Entries are decoded one after another on a thread, so the last one's decoder, with the buffers
// it grew, is kept for the next instead of being freed and made again for every entry.
thread_local std::unique_ptr<ZSTD_DStream, FreeStream> spare_stream;
constexpr std::size_t spare_limit = 4 * 1024 * 1024;

class Zstd final : public Codec {
  public:
    ~Zstd() override {
        // One grown for a large window is freed: kept, it would stay outside the memory the
        // extraction shares out among entries.
        if (stream_ != nullptr && ZSTD_sizeof_DStream(stream_) <= spare_limit) {
            spare_stream.reset(stream_);
        } else {
            ZSTD_freeDStream(stream_);
        }
    }

    bool init() {
        if (spare_stream) {
            stream_ = spare_stream.release();
            return !ZSTD_isError(ZSTD_DCtx_reset(stream_, ZSTD_reset_session_only));
        }
        return (stream_ = ZSTD_createDStream()) != nullptr;
    }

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
                return std::unexpected(unsupported(Fault::zstd_window_too_large));
            }
            return std::unexpected(invalid(Fault::compressed_data_invalid));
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
