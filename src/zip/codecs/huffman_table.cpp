// Building and reading the canonical Huffman codes of Deflate64.
#include "zip/codecs/huffman_table.hpp"

#include <array>

namespace zip_reader::codecs {
namespace {

// Turns a list of code lengths into a two-level lookup table. build() checks the lengths, gives
// each used symbol its canonical code, reserves a sub-table behind every root pattern that longer
// codes share, and then fills in the entries. Both checks come before table_ is touched, so a
// refused list leaves the previous table as it was.
std::uint32_t reversed(std::uint32_t code, int length) {
    std::uint32_t r = 0;
    for (int i = 0; i < length; ++i) {
        r = r << 1 | (code >> i & 1);
    }
    return r;
}

}  // namespace

bool HuffmanTable::build(std::span<const std::uint8_t> lengths) {
    std::array<std::uint32_t, max_code_length + 1> count{};
    for (const std::uint8_t l : lengths) {
        if (l > max_code_length) {
            return false;
        }
        ++count[l];
    }
    count[0] = 0;
    // Codes still free at the current length, doubling with each extra bit. Lengths 1,1,1 give 2 -
    // 3 = -1 and are refused; a lone length 1 leaves 1 free and passes.
    std::int64_t left = 1;
    for (int l = 1; l <= max_code_length; ++l) {
        left = left * 2 - count[l];
        if (left < 0) {
            return false;
        }
    }
    std::array<std::uint32_t, max_code_length + 2> next{};
    for (int l = 1; l <= max_code_length; ++l) {
        // First code of the next length. Lengths 2,1,3,3 give next[1] = 0, next[2] = 2 (10) and
        // next[3] = 6 (110, then 111).
        next[l + 1] = (next[l] + count[l]) << 1;
    }
    // Codes in symbol order, bit-reversed so that they index by the bits as they arrive.
    std::vector<std::uint32_t> codes(lengths.size());
    std::array<int, root_size> longest{};  // per root pattern, the longest code behind it
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int l = lengths[s];
        if (l == 0) {
            continue;
        }
        codes[s] = reversed(next[l]++, l);
        if (l > root_bits) {
            int& m = longest[codes[s] & (root_size - 1)];
            m = std::max(m, l);
        }
    }
    table_.assign(root_size, 0);
    for (std::uint32_t root = 0; root < root_size; ++root) {
        if (longest[root] != 0) {
            const int sub_bits = longest[root] - root_bits;
            // The size is read before the resize below, so it is where the new sub-table starts.
            table_[root] = static_cast<std::uint32_t>(table_.size()) << 8 | sub_table_flag |
                           static_cast<std::uint32_t>(sub_bits);
            table_.resize(table_.size() + (std::size_t{1} << sub_bits), 0);
        }
    }
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int l = lengths[s];
        if (l == 0) {
            continue;
        }
        const std::uint32_t entry =
            static_cast<std::uint32_t>(s) << 8 | static_cast<std::uint32_t>(l);
        if (l <= root_bits) {
            // The bits after a short code can be anything, so its entry repeats every 2^l slots: a
            // 3-bit code fills 128 of 1024.
            for (std::uint32_t i = codes[s]; i < root_size; i += 1u << l) {
                table_[i] = entry;
            }
            continue;
        }
        const std::uint32_t root = table_[codes[s] & (root_size - 1)];
        const std::uint32_t start = root >> 8;
        const std::uint32_t sub_size = 1u << (root & 0x1F);
        for (std::uint32_t i = codes[s] >> root_bits; i < sub_size; i += 1u << (l - root_bits)) {
            table_[start + i] = entry;
        }
    }
    return true;
}

}  // namespace zip_reader::codecs
