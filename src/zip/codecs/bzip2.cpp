// Method 12, bzip2, over libbz2.
#include <bzlib.h>

#include <algorithm>
#include <climits>

#include "zip/codecs/codecs.hpp"

namespace zip_reader::codecs {
namespace {

// Feeds pieces of a bzip2 stream to libbz2 and reports how much was read, how much was written and
// whether the stream ended. init must succeed before step is called; the library's state then
// lives in stream_ from one step to the next.
class Bzip2 final : public Codec {
  public:
    ~Bzip2() override {
        // Only a stream that was set up has library state to free.
        if (ready_) {
            BZ2_bzDecompressEnd(&stream_);
        }
    }

    bool init() {
        ready_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
        return ready_;
    }

    std::expected<CodecStep, Error> step(std::span<const std::byte> in, std::span<std::byte> out,
                                         bool) override {
        // libbz2 counts in unsigned int, so a larger span is cut and the returned counts show what
        // is left.
        const std::size_t in_size = std::min<std::size_t>(in.size(), UINT_MAX);
        const std::size_t out_size = std::min<std::size_t>(out.size(), UINT_MAX);
        stream_.next_in = reinterpret_cast<char*>(const_cast<std::byte*>(in.data()));
        stream_.avail_in = static_cast<unsigned>(in_size);
        stream_.next_out = reinterpret_cast<char*>(out.data());
        stream_.avail_out = static_cast<unsigned>(out_size);
        const int rc = BZ2_bzDecompress(&stream_);
        const CodecStep step{in_size - stream_.avail_in, out_size - stream_.avail_out,
                             rc == BZ_STREAM_END};
        if (rc == BZ_OK || rc == BZ_STREAM_END) {
            return step;
        }
        // Running out of memory says nothing about the data.
        if (rc == BZ_MEM_ERROR) {
            return std::unexpected(io_error());
        }
        return std::unexpected(invalid(Fault::compressed_data_invalid));
    }

  private:
    bz_stream stream_{};
    bool ready_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Codec>, Error> bzip2(const EntryFacts&) {
    return make_initialised<Bzip2>();
}

}  // namespace zip_reader::codecs
