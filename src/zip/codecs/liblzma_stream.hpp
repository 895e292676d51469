// The liblzma decoder that the LZMA and XZ methods share.
#pragma once

#include <lzma.h>

#include "zip/codecs/codecs.hpp"

namespace zip_reader::codecs {

// A liblzma decoder, fed in pieces; LZMA and XZ differ only in how it is set up.
class LiblzmaStream {
  public:
    LiblzmaStream() = default;
    ~LiblzmaStream() { lzma_end(&stream_); }
    LiblzmaStream(const LiblzmaStream&) = delete;
    LiblzmaStream& operator=(const LiblzmaStream&) = delete;

    lzma_stream* get() { return &stream_; }

    std::expected<CodecStep, Error> step(std::span<const std::byte> in, std::span<std::byte> out) {
        stream_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
        stream_.avail_in = in.size();
        stream_.next_out = reinterpret_cast<std::uint8_t*>(out.data());
        stream_.avail_out = out.size();
        const lzma_ret rc = lzma_code(&stream_, LZMA_RUN);
        const CodecStep step{in.size() - stream_.avail_in, out.size() - stream_.avail_out,
                             rc == LZMA_STREAM_END};
        switch (rc) {
            case LZMA_OK:
            case LZMA_STREAM_END:
            case LZMA_BUF_ERROR:  // no progress; the caller tells a truncation from a stall
                return step;
            case LZMA_MEM_ERROR:
                return std::unexpected(io_error());
            case LZMA_MEMLIMIT_ERROR:
                return std::unexpected(unsupported(Fault::needs_too_much_memory));
            case LZMA_OPTIONS_ERROR:
            case LZMA_UNSUPPORTED_CHECK:
                return std::unexpected(unsupported(Fault::lzma_settings_unsupported));
            default:
                return std::unexpected(invalid(Fault::compressed_data_invalid));
        }
    }

  private:
    lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace zip_reader::codecs
