// The records of the PPMd model inside its memory block, and the constants of variant I.
#pragma once

#include <cstdint>
#include <cstring>

#include "zip/codecs/ppmd8_model.hpp"

namespace zip_reader::codecs {

struct [[gnu::may_alias]] Ppmd8Model::State {
    std::uint8_t symbol;
    std::uint8_t freq;
    std::uint16_t successor_low;
    std::uint16_t successor_high;
};

struct [[gnu::may_alias]] Ppmd8Model::Context {
    std::uint8_t num_stats;  // symbols - 1; 0: the single state sits in place of summ_freq/stats
    std::uint8_t flags;
    std::uint16_t summ_freq;
    std::uint32_t stats;
    std::uint32_t suffix;
};

namespace ppmd8 {

// A free block's header, over the first unit of the block.
struct [[gnu::may_alias]] Node {
    std::uint32_t stamp;
    std::uint32_t next;
    std::uint32_t nu;
};

inline constexpr unsigned unit_size = 12;
inline constexpr unsigned max_freq = 124;
inline constexpr unsigned int_bits = 7;
inline constexpr unsigned period_bits = 7;
inline constexpr unsigned bin_scale = 1u << (int_bits + period_bits);
inline constexpr std::uint32_t empty_node = 0xFFFFFFFF;
inline constexpr std::uint32_t top = 1u << 24;
inline constexpr std::uint32_t bottom = 1u << 15;

inline constexpr std::uint16_t init_bin_esc[] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                 0x64A1, 0x5ABC, 0x6632, 0x6051};
inline constexpr std::uint8_t exp_escape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline constexpr std::uint32_t u2b(unsigned nu) {
    return nu * unit_size;
}

inline unsigned get_mean(unsigned prob) {
    return (prob + (1u << (period_bits - 2))) >> period_bits;
}

inline void copy_units(void* dest, const void* src, unsigned nu) {
    std::memmove(dest, src, u2b(nu));
}

static_assert(sizeof(Node) == unit_size);

}  // namespace ppmd8

}  // namespace zip_reader::codecs
