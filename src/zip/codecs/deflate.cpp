// Method 8, Deflate, over ISA-L's inflate where the system has it, zlib's otherwise.
#include <algorithm>
#include <climits>

#include "zip/codecs/codecs.hpp"

#if KORVA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace zip_reader::codecs {
namespace {

#if KORVA_HAVE_ISAL

// The state is 87 KB. Entries are decoded one after another on a thread, so the last one's state
// is kept for the next instead of going back to the system and being asked for again each time.
thread_local std::unique_ptr<inflate_state> spare_state;

// ISA-L's inflate: about three times zlib's speed here (bench/run.sh, "codecs"), and it streams
// through any input and output pieces like zlib does.
class Deflate final : public Codec {
  public:
    ~Deflate() override {
        if (state_) {
            spare_state = std::move(state_);
        }
    }

    bool init() {
        state_ =
            spare_state ? std::move(spare_state) : std::make_unique_for_overwrite<inflate_state>();
        isal_inflate_init(state_.get());
        return true;
    }

    std::expected<CodecStep, Error> step(std::span<const std::byte> in, std::span<std::byte> out,
                                         bool) override {
        const std::size_t in_size = std::min<std::size_t>(in.size(), UINT32_MAX);
        const std::size_t out_size = std::min<std::size_t>(out.size(), UINT32_MAX);
        inflate_state& s = *state_;
        s.next_in = reinterpret_cast<std::uint8_t*>(const_cast<std::byte*>(in.data()));
        s.avail_in = static_cast<std::uint32_t>(in_size);
        s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
        s.avail_out = static_cast<std::uint32_t>(out_size);
        if (isal_inflate(&s) < 0) {
            return std::unexpected(invalid(Fault::compressed_data_invalid));
        }
        return CodecStep{in_size - s.avail_in, out_size - s.avail_out,
                         s.block_state == ISAL_BLOCK_FINISH};
    }

  private:
    std::unique_ptr<inflate_state> state_;
};

#else

// zlib's inflate, where ISA-L is not available.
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
        return std::unexpected(invalid(Fault::compressed_data_invalid));
    }

  private:
    z_stream stream_{};
};

#endif

}  // namespace

std::expected<std::unique_ptr<Codec>, Error> deflate(const EntryFacts&) {
    return make_initialised<Deflate>();
}

}  // namespace zip_reader::codecs
