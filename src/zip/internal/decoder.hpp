// Decoding of one entry's stored bytes, whatever its compression method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "zip/error.hpp"

namespace zip_reader {

// The stored (compressed) bytes of one entry, in order.
class RawInput {
  public:
    virtual ~RawInput() = default;
    // Up to out.size() bytes; 0 once the stored bytes are exhausted.
    virtual std::expected<std::size_t, Error> read(std::span<std::byte> out) = 0;
};

// What the central directory says about an entry's data.
struct EntryFacts {
    std::uint16_t method = 0;
    std::uint64_t size = 0;  // decompressed
    std::uint32_t crc32 = 0;
};

struct CodecStep {
    std::size_t consumed = 0;
    std::size_t produced = 0;
    bool finished = false;  // the compressed stream has ended
};

// One compression method's decoder, fed in pieces.
class Codec {
  public:
    virtual ~Codec() = default;
    // Decodes from `in` into `out`. `input_ended` says that no bytes follow those in `in`.
    virtual std::expected<CodecStep, Error> step(std::span<const std::byte> in,
                                                 std::span<std::byte> out, bool input_ended) = 0;
};

using CodecFactory = std::expected<std::unique_ptr<Codec>, Error> (*)(const EntryFacts& facts);

// The decoder of a compression method, or nothing when the method is not supported.
CodecFactory codec_for(std::uint16_t method);

// The most memory one entry's decoder may use: a window or dictionary that needs more is refused.
inline constexpr std::uint64_t decoder_memory_cap = 128 * 1024 * 1024;

// How much memory decoding an entry can come to, known before any of its data is read: a window
// or dictionary is filled no further than the entry is long, and none is larger than the cap
// above; xz's dictionary and PPMd's model, named only inside the data, count as the cap.
std::uint64_t decoding_memory(const EntryFacts& facts);

// The decoded bytes of one entry, checked against its recorded size and CRC-32.
class EntryReader {
  public:
    EntryReader(RawInput& input, CodecFactory factory, const EntryFacts& facts);
    ~EntryReader();
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;

    // Up to out.size() decoded bytes (out is not empty); 0 at the end of the entry. A decoding
    // failure, more or fewer bytes than recorded, and a CRC-32 mismatch are errors.
    std::expected<std::size_t, Error> read(std::span<std::byte> out);

  private:
    std::expected<std::size_t, Error> finish();

    RawInput& input_;
    CodecFactory factory_;
    EntryFacts facts_;
    std::unique_ptr<Codec> codec_;   // made on the first read, so opening an entry stays cheap
    std::vector<std::byte> buffer_;  // compressed bytes waiting for the codec
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool input_ended_ = false;
    bool stream_ended_ = false;  // the codec saw the end; the checks are still to come
    bool finished_ = false;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
};

}  // namespace zip_reader
