#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "zip/internal/decoder.hpp"

// Feeds one input through a compression method's codec the way the entry reader does, in input
// and output pieces whose sizes come from the input itself, and checks the codec's side of the
// contract: it stays inside its buffers and, while bytes are waiting, never stands still.
inline void drive_codec(std::uint16_t method, const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return;
    }
    const std::size_t in_piece = 1 + data[0] % 64 * 97;
    const std::size_t out_piece = 1 + data[1] % 64 * 1031;
    data += 2;
    size -= 2;
    constexpr std::uint64_t most = 256 << 10;  // what one input may decode to
    auto made = zip_reader::codec_for(method)({method, most, 0});
    if (!made) {
        return;
    }
    zip_reader::Codec& codec = **made;
    std::vector<std::byte> out(out_piece);
    std::size_t at = 0;
    std::uint64_t produced = 0;
    while (produced < most) {
        const std::size_t n = std::min(in_piece, size - at);
        const bool ended = at + n == size;
        const std::span<const std::byte> in(reinterpret_cast<const std::byte*>(data) + at, n);
        auto step = codec.step(in, out, ended);
        if (!step) {
            return;
        }
        if (step->consumed > n || step->produced > out.size()) {
            std::abort();
        }
        at += step->consumed;
        produced += step->produced;
        if (step->finished) {
            return;
        }
        if (step->consumed == 0 && step->produced == 0) {
            if (n > 0 && !ended) {
                std::abort();  // stuck with bytes it was offered
            }
            return;  // the entry reader reports this as data ending early
        }
    }
}
