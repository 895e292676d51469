// The decoder of one entry: its method's codec, the size and CRC-32 checks, and the memory
// decoding may take.
#include "zip/internal/decoder.hpp"

#include <algorithm>

#include "zip/codecs/codecs.hpp"
#include "zip/internal/crc32.hpp"

namespace zip_reader {
namespace {

struct Method {
    std::uint16_t number;
    CodecFactory factory;
};

constexpr Method methods[] = {
    {0, codecs::stored}, {8, codecs::deflate}, {9, codecs::deflate64}, {12, codecs::bzip2},
    {14, codecs::lzma},  {93, codecs::zstd},   {95, codecs::xz},       {98, codecs::ppmd},
};

constexpr std::size_t input_buffer_size = 64 * 1024;

// Entries are decoded one after another on a thread, so the last one's input buffer is kept for
// the next: freed and allocated afresh for every entry, it went back to the system and was asked
// for again each time (a brk or madvise per entry).
thread_local std::vector<std::byte> spare_input;

std::vector<std::byte> take_input_buffer() {
    std::vector<std::byte> buffer = std::move(spare_input);
    spare_input = {};
    buffer.resize(input_buffer_size);
    return buffer;
}

void give_back(std::vector<std::byte>& buffer) {
    if (buffer.capacity() >= input_buffer_size) {
        spare_input = std::move(buffer);
    }
    buffer = {};
}

}  // namespace

std::uint64_t decoding_memory(const EntryFacts& facts) {
    // Buffers and tables besides the window: bzip2's 900 KB block takes about 3.6 MB.
    constexpr std::uint64_t fixed = 4 * 1024 * 1024;
    switch (facts.method) {
        case 14:
        case 93:
            return fixed + std::min(facts.size, decoder_memory_cap);
        case 95:
        case 98:
            // xz's dictionary (liblzma reserves it whole) and PPMd's model are allocated at the
            // size the data's first bytes name, whatever the entry's size; before they are read
            // only the cap is known.
            return fixed + decoder_memory_cap;
        default:
            return fixed;
    }
}

CodecFactory codec_for(std::uint16_t method) {
    for (const Method& m : methods) {
        if (m.number == method) {
            return m.factory;
        }
    }
    return nullptr;
}

EntryReader::EntryReader(RawInput& input, CodecFactory factory, const EntryFacts& facts)
    : input_(input), factory_(factory), facts_(facts) {}

EntryReader::~EntryReader() {
    give_back(buffer_);
}

std::expected<std::size_t, Error> EntryReader::read(std::span<std::byte> out) {
    if (finished_) {
        return 0;
    }
    if (stream_ended_) {
        return finish();
    }
    if (!codec_) {
        auto made = factory_(facts_);
        if (!made) {
            return std::unexpected(made.error());
        }
        codec_ = std::move(*made);
        buffer_ = take_input_buffer();
    }
    while (true) {
        if (begin_ == end_ && !input_ended_) {
            auto got = input_.read(buffer_);
            if (!got) {
                return std::unexpected(got.error());
            }
            begin_ = 0;
            end_ = *got;
            input_ended_ = *got == 0;
        }
        const std::span<const std::byte> in(buffer_.data() + begin_, end_ - begin_);
        auto step = codec_->step(in, out, input_ended_);
        if (!step) {
            return std::unexpected(step.error());
        }
        begin_ += step->consumed;
        if (step->produced > 0) {
            produced_ += step->produced;
            if (produced_ > facts_.size) {
                return std::unexpected(invalid(Fault::data_longer));
            }
            crc_ = crc32_update(crc_, out.data(), step->produced);
            stream_ended_ = step->finished;
            return step->produced;
        }
        if (step->finished) {
            return finish();
        }
        if (step->consumed == 0) {
            // A codec that neither consumes nor produces while it has room either wants bytes
            // that are not there or has choked on the ones it got.
            return std::unexpected(invalid(input_ended_ && begin_ == end_
                                               ? Fault::compressed_data_ends_early
                                               : Fault::compressed_data_invalid));
        }
    }
}

std::expected<std::size_t, Error> EntryReader::finish() {
    finished_ = true;
    codec_.reset();
    give_back(buffer_);
    if (produced_ != facts_.size) {
        return std::unexpected(invalid(Fault::data_shorter));
    }
    if (crc_ != facts_.crc32) {
        return std::unexpected(invalid(Fault::crc_mismatch));
    }
    return 0;
}

}  // namespace zip_reader
