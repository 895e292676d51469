// Canonical Huffman codes of Deflate's kind, decoded by table lookup.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zip_reader::codecs {

// A canonical Huffman code of Deflate's kind (codes read least significant bit first), decoded
// with one lookup of the first `root_bits` bits and, for longer codes, one more in a sub-table.
class HuffmanTable {
  public:
    static constexpr int root_bits = 10;
    static constexpr int max_code_length = 15;

    // Builds the code from each symbol's code length (0: unused). False when the lengths
    // over-subscribe the code space. An incomplete code is accepted; bit patterns it leaves
    // unassigned decode as invalid.
    bool build(std::span<const std::uint8_t> lengths);

    struct Lookup {
        int length;  // bits the code takes; 0 for an unassigned pattern
        int symbol;
    };

    // The symbol whose code starts the low bits of `bits` (at least max_code_length bits of
    // input or zero padding).
    Lookup decode(std::uint64_t bits) const {
        const std::uint32_t e = table_[bits & (root_size - 1)];
        if ((e & sub_table_flag) == 0) {
            return {static_cast<int>(e & 0x1F), static_cast<int>(e >> 8)};
        }
        const int sub_bits = static_cast<int>(e & 0x1F);
        const std::uint32_t s =
            table_[(e >> 8) + ((bits >> root_bits) & ((std::uint64_t{1} << sub_bits) - 1))];
        return {static_cast<int>(s & 0x1F), static_cast<int>(s >> 8)};
    }

  private:
    static constexpr std::uint32_t root_size = 1u << root_bits;
    static constexpr std::uint32_t sub_table_flag = 0x80;

    // Entry: bits 0-4 code length (or sub-table bits), bit 7 sub-table, bits 8+ symbol (or
    // sub-table start). Zero is an unassigned pattern.
    std::vector<std::uint32_t> table_;
};

}  // namespace zip_reader::codecs
