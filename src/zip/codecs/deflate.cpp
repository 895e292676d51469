#include <zlib.h>

#include <algorithm>
#include <climits>

#include "zip/codecs/codecs.hpp"

namespace zip_reader::codecs {
namespace {

class Deflate final : public Codec {
  public:
    ~Deflate() override { inflateEnd(&stream_); }

    bool init() { return inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }

    std::expected<CodecStep, Error> step(std::span<const std::byte> in, std::span<std::byte> out,
                                         bool) override {
        const std::size_t in_size = std::min<std::size_t>(in.size(), UINT_MAX);
        const std::size_t out_size = std::min<std::size_t>(out.size(), UINT_MAX);
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data()));
        stream_.avail_in = static_cast<uInt>(in_size);
        stream_.next_out = reinterpret_cast<Bytef*>(out.data());
        stream_.avail_out = static_cast<uInt>(out_size);
        const int rc = inflate(&stream_, Z_NO_FLUSH);
        const CodecStep step{in_size - stream_.avail_in, out_size - stream_.avail_out,
                             rc == Z_STREAM_END};
        if (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) {
            return step;
        }
        if (rc == Z_MEM_ERROR) {
            return std::unexpected(io_error());
        }
        return std::unexpected(invalid(corrupt_data));
    }

  private:
    z_stream stream_{};
};

}  // namespace

std::expected<std::unique_ptr<Codec>, Error> deflate(const EntryFacts&) {
    return make_initialised<Deflate>();
}

}  // namespace zip_reader::codecs
