// Method 0: entries stored without compression.
#include <algorithm>
#include <cstring>

#include "zip/codecs/codecs.hpp"

namespace zip_reader::codecs {
namespace {

// Copies as many bytes as both spans allow and ends once the final input is fully taken; no state
// is kept between calls.
class Stored final : public Codec {
  public:
    std::expected<CodecStep, Error> step(std::span<const std::byte> in, std::span<std::byte> out,
                                         bool input_ended) override {
        const std::size_t n = std::min(in.size(), out.size());
        // An empty span may have a null data pointer, which memcpy must not get.
        if (n > 0) {
            std::memcpy(out.data(), in.data(), n);
        }
        return CodecStep{n, n, input_ended && n == in.size()};
    }
};

}  // namespace

std::expected<std::unique_ptr<Codec>, Error> stored(const EntryFacts&) {
    return std::make_unique<Stored>();
}

}  // namespace zip_reader::codecs
