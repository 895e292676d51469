// Method 98: PPMd variant I revision 1. Two little-endian bytes of parameters (model order - 1 in
// bits 0-3, memory in MiB - 1 in bits 4-11, restoration method in bits 12-15), then the range
// coded symbols.
#include <algorithm>
#include <cstring>
#include <vector>

#include "zip/codecs/codecs.hpp"
#include "zip/codecs/ppmd8_model.hpp"

namespace zip_reader::codecs {
namespace {

// A symbol never takes more bytes than this (at most 17 range decodes of a few bytes each), so
// with this many buffered the decoder cannot run dry in the middle of one.
constexpr std::size_t symbol_margin = 256;
constexpr std::size_t buffer_size = 16 * 1024;

class Ppmd final : public Codec {
  public:
    explicit Ppmd(std::uint64_t size) : size_(size), buffer_(buffer_size) {}

    std::expected<CodecStep, Error> step(std::span<const std::byte> in, std::span<std::byte> out,
                                         bool input_ended) override {
        // Move the bytes not yet decoded to the front once they sit far back, then take what
        // fits.
        if (begin_ > buffer_.size() / 2) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        const std::size_t taken = std::min(in.size(), buffer_.size() - end_);
        if (taken > 0) {
            std::memcpy(buffer_.data() + end_, in.data(), taken);
            end_ += taken;
        }
        const bool all_in = input_ended && taken == in.size();
        CodecStep step{taken, 0, false};
        if (decoded_ == size_) {
            // Nothing to decode; whatever follows (an end mark) does not matter.
            step.finished = true;
            return step;
        }
        if (!started_) {
            if (end_ - begin_ < 2 + 4 && !all_in) {
                return step;
            }
            if (auto ok = start(); !ok) {
                return std::unexpected(ok.error());
            }
        }
        auto* o = reinterpret_cast<std::uint8_t*>(out.data());
        while (step.produced < out.size() && decoded_ < size_) {
            if (end_ - begin_ < symbol_margin && !all_in) {
                break;
            }
            Ppmd8Model::Input input{buffer_.data() + begin_, buffer_.data() + end_, false};
            const int symbol = model_.decode_symbol(input);
            begin_ = static_cast<std::size_t>(input.next - buffer_.data());
            if (input.overrun) {
                return std::unexpected(invalid(Fault::compressed_data_ends_early));
            }
            if (symbol == -1) {
                step.finished = true;  // the end mark: fewer bytes than recorded
                return step;
            }
            if (symbol < 0) {
                return std::unexpected(invalid(Fault::compressed_data_invalid));
            }
            o[step.produced++] = static_cast<std::uint8_t>(symbol);
            ++decoded_;
        }
        step.finished = decoded_ == size_;
        return step;
    }

  private:
    std::expected<void, Error> start() {
        if (end_ - begin_ < 2) {
            return std::unexpected(invalid(Fault::compressed_data_ends_early));
        }
        const unsigned v = buffer_[begin_] | buffer_[begin_ + 1] << 8;
        begin_ += 2;
        const unsigned order = (v & 0xF) + 1;
        const std::uint32_t memory = (((v >> 4) & 0xFF) + 1) << 20;
        const unsigned restoration = v >> 12;
        if (order < Ppmd8Model::min_order || restoration > 2) {
            return std::unexpected(invalid(Fault::ppmd_parameters_invalid));
        }
        if (restoration == 2) {
            return std::unexpected(unsupported(Fault::ppmd_restoration_unsupported));
        }
        // As the other decoders refuse a larger window or dictionary.
        if (memory > decoder_memory_cap) {
            return std::unexpected(unsupported(Fault::needs_too_much_memory));
        }
        if (!model_.allocate(memory)) {
            return std::unexpected(io_error());
        }
        Ppmd8Model::Input input{buffer_.data() + begin_, buffer_.data() + end_, false};
        const bool ok =
            model_.start(order, static_cast<Ppmd8Model::Restoration>(restoration), input);
        begin_ = static_cast<std::size_t>(input.next - buffer_.data());
        if (input.overrun) {
            return std::unexpected(invalid(Fault::compressed_data_ends_early));
        }
        if (!ok) {
            return std::unexpected(invalid(Fault::compressed_data_invalid));
        }
        started_ = true;
        return {};
    }

    std::uint64_t size_;
    std::uint64_t decoded_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool started_ = false;
    Ppmd8Model model_;
};

}  // namespace

std::expected<std::unique_ptr<Codec>, Error> ppmd(const EntryFacts& facts) {
    return std::make_unique<Ppmd>(facts.size);
}

}  // namespace zip_reader::codecs
