// Method 9, Deflate64: Deflate with a 64 KiB window, length code 285 carrying 16 extra bits
// (base 3) and the distance codes 30 and 31 (14 extra bits each).
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "zip/codecs/codecs.hpp"
#include "zip/codecs/huffman_table.hpp"

namespace zip_reader::codecs {
namespace {

// Decodes a Deflate64 stream piece by piece: a step stops when its input or output runs out, and
// the next one carries on from there. step hands its spans to run, a state machine that goes from
// a block header to stored bytes or code tables, then through symbols, distances and matches, back
// to the next header. Bits pass through refill, peek and drop. Decoded bytes go into ring_, which
// is both the match history and the source of the step's output.
constexpr std::array<std::uint16_t, 29> length_base = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
// Extra bits are added to the base at the same index: symbol 265 has index 8, base 11 and one
// extra bit, so it means length 11 or 12.
constexpr std::array<std::uint8_t, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> distance_base = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
// The farthest distance is 49153 + 16383 = 65536, exactly window_size.
constexpr std::array<std::uint8_t, 32> distance_extra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                         4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                         10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block sends the lengths of its code length code. The header may
// stop early, so the tail holds the lengths left out first.
constexpr std::array<std::uint8_t, 19> code_length_order = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr std::size_t window_size = 64 * 1024;
// Twice the window: the bytes of one step are decoded here before they go out, without
// overwriting the history they may refer to.
constexpr std::size_t ring_size = 2 * window_size;
// Masking works as a remainder because ring_size is a power of two.
constexpr std::size_t ring_mask = ring_size - 1;

class Deflate64 final : public Codec {
  public:
    Deflate64() : ring_(ring_size) {}

    std::expected<CodecStep, Error> step(std::span<const std::byte> in, std::span<std::byte> out,
                                         bool) override {
        // The input span is borrowed for this step; unread bits stay in bits_ for the next.
        in_ = in;
        at_ = 0;
        const std::uint64_t start = written_;
        // At most one window per step, so the new bytes are all still in the ring when they are
        // copied out below.
        limit_ = written_ + std::min(out.size(), window_size);
        const bool ok = run();
        const auto produced = static_cast<std::size_t>(written_ - start);
        // The output may wrap around the ring: starting at 131000 with 200 bytes, 72 come from the
        // end and 128 from the beginning.
        const std::size_t first = std::min(produced, ring_size - (start & ring_mask));
        std::memcpy(out.data(), ring_.data() + (start & ring_mask), first);
        std::memcpy(out.data() + first, ring_.data(), produced - first);
        if (!ok) {
            return std::unexpected(invalid(Fault::compressed_data_invalid));
        }
        return CodecStep{at_, produced, state_ == State::done};
    }

  private:
    // The points at which decoding can pause. What a state needs to resume is kept in members, not
    // in locals of run.
    enum class State {
        block_header,
        dynamic_counts,
        code_length_codes,
        code_lengths,
        stored_lengths,
        stored_copy,
        symbol,
        distance,
        copy,
        done,
    };

    // Tops up to at least 57 bits unless the input runs out. Above 56 held bits another byte would
    // not fit into the 64.
    void refill() {
        while (bit_count_ <= 56 && at_ < in_.size()) {
            bits_ |= std::uint64_t{std::to_integer<std::uint8_t>(in_[at_++])} << bit_count_;
            bit_count_ += 8;
        }
    }

    // The next n bits, lowest first, without consuming them. The result holds 32 bits, so n is at
    // most 32; n = 0 gives 0, which codes without extra bits rely on.
    std::uint32_t peek(int n) const {
        return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    }

    // n must not exceed bit_count_. The shift brings in zeros at the top, where refill later ORs
    // new bytes.
    void drop(int n) {
        bits_ >>= n;
        bit_count_ -= n;
    }

    void put(std::uint8_t b) { ring_[written_++ & ring_mask] = b; }

    // Decodes until the step's output is full, the input runs short or the stream ends. False on
    // malformed data.
    bool run() {
        while (true) {
            refill();
            switch (state_) {
                case State::block_header: {
                    // The end of the final block leads back here, so this test comes before
                    // reading three more bits as a header.
                    if (last_block_) {
                        state_ = State::done;
                        return true;
                    }
                    if (bit_count_ < 3) {
                        return true;
                    }
                    last_block_ = peek(1) != 0;
                    const std::uint32_t type = peek(3) >> 1;
                    drop(3);
                    if (type == 0) {
                        // Stored data starts on a byte boundary. Bits are loaded in whole bytes,
                        // so the remainder is what is left of the current byte: with 21 bits held,
                        // 5 are skipped.
                        drop(bit_count_ % 8);
                        state_ = State::stored_lengths;
                    } else if (type == 1) {
                        use_fixed_codes();
                        state_ = State::symbol;
                    } else if (type == 2) {
                        state_ = State::dynamic_counts;
                    } else {
                        return false;
                    }
                    break;
                }
                case State::stored_lengths: {
                    if (bit_count_ < 32) {
                        return true;
                    }
                    const std::uint32_t len = peek(16);
                    const std::uint32_t nlen = peek(32) >> 16;
                    drop(32);
                    // The second number is the complement of the first: length 5 goes with 0xFFFA.
                    if ((len ^ 0xFFFF) != nlen) {
                        return false;
                    }
                    remaining_ = len;
                    state_ = State::stored_copy;
                    break;
                }
                case State::stored_copy:
                    if (!copy_stored()) {
                        return true;
                    }
                    break;
                case State::dynamic_counts:
                    if (bit_count_ < 14) {
                        return true;
                    }
                    // Three counts packed into 14 bits as 5, 5 and 4, each stored less its
                    // minimum.
                    literal_count_ = 257 + peek(5);
                    distance_count_ = 1 + (peek(10) >> 5);
                    code_length_count_ = 4 + (peek(14) >> 10);
                    drop(14);
                    // Five bits could give up to 288. With 286 literals and 32 distances at most,
                    // the 318 lengths fit into lengths_.
                    if (literal_count_ > 286) {
                        return false;
                    }
                    // Code lengths the header leaves out must read as zero, that is, unused.
                    lengths_.fill(0);
                    lengths_seen_ = 0;
                    state_ = State::code_length_codes;
                    break;
                case State::code_length_codes:
                    // Lengths are kept as they arrive, so a pause resumes at lengths_seen_. All 19
                    // take 57 bits, which one refill can supply.
                    while (lengths_seen_ < code_length_count_ && bit_count_ >= 3) {
                        lengths_[code_length_order[lengths_seen_++]] =
                            static_cast<std::uint8_t>(peek(3));
                        drop(3);
                    }
                    if (lengths_seen_ < code_length_count_) {
                        return true;
                    }
                    if (!code_length_code_.build(std::span(lengths_).first(19))) {
                        return false;
                    }
                    lengths_.fill(0);
                    lengths_seen_ = 0;
                    state_ = State::code_lengths;
                    break;
                case State::code_lengths: {
                    const auto more = read_code_lengths();
                    if (more == Progress::bad) {
                        return false;
                    }
                    if (more == Progress::wait) {
                        return true;
                    }
                    const auto all = std::span(lengths_);
                    // Without a code for symbol 256 the block could not end. The distance lengths
                    // follow directly after the literal ones.
                    if (all[256] == 0 || !literals_.build(all.first(literal_count_)) ||
                        !distances_.build(all.subspan(literal_count_, distance_count_))) {
                        return false;
                    }
                    state_ = State::symbol;
                    break;
                }
                case State::symbol: {
                    const auto more = decode_symbols();
                    if (more == Progress::bad) {
                        return false;
                    }
                    if (more == Progress::wait) {
                        return true;
                    }
                    break;
                }
                case State::distance: {
                    const auto d = distances_.decode(bits_);
                    // A code longer than the bits held was matched partly against the zeros above
                    // them, so it does not count yet.
                    if (d.length == 0 || d.length > bit_count_) {
                        return wait_or_fail(d.length == 0);
                    }
                    if (d.symbol >= 32) {
                        return false;
                    }
                    const int extra = distance_extra[d.symbol];
                    // Checked before anything is dropped: on a pause the code stays in bits_ and
                    // is decoded again with its extra bits.
                    if (d.length + extra > bit_count_) {
                        return true;
                    }
                    drop(d.length);
                    distance_ = distance_base[d.symbol] + peek(extra);
                    drop(extra);
                    // A match cannot reach back before the first byte of the stream.
                    if (distance_ > written_) {
                        return false;
                    }
                    state_ = State::copy;
                    break;
                }
                case State::copy:
                    // The output is full; remaining_ and distance_ carry the rest of the match
                    // into the next step.
                    if (!copy_match()) {
                        return true;
                    }
                    state_ = State::symbol;
                    break;
                case State::done:
                    return true;
            }
        }
    }

    // more lets run go on, wait ends the step without an error, and bad marks malformed data.
    enum class Progress { more, wait, bad };

    // An unassigned pattern is malformed only when enough real bits are there to be sure.
    bool wait_or_fail(bool unassigned) const {
        // True means wait for more input, false means fail. With fewer bits held, the missing ones
        // could still complete a valid code.
        return !(unassigned && bit_count_ >= HuffmanTable::max_code_length);
    }

    // Reads literal and distance lengths as one run, since a repeat may cross from one into the
    // other. Finished lengths stay in lengths_ when the input runs short.
    Progress read_code_lengths() {
        const std::uint32_t total = literal_count_ + distance_count_;
        while (lengths_seen_ < total) {
            refill();
            const auto c = code_length_code_.decode(bits_);
            if (c.length == 0 || c.length > bit_count_) {
                return wait_or_fail(c.length == 0) ? Progress::wait : Progress::bad;
            }
            if (c.symbol < 16) {
                drop(c.length);
                lengths_[lengths_seen_++] = static_cast<std::uint8_t>(c.symbol);
                continue;
            }
            // Symbol 16 repeats the previous length 3 to 6 times, 17 gives 3 to 10 zeros and 18
            // gives 11 to 138.
            static constexpr int extra_bits[] = {2, 3, 7};
            static constexpr int base[] = {3, 3, 11};
            const int extra = extra_bits[c.symbol - 16];
            if (c.length + extra > bit_count_) {
                return Progress::wait;
            }
            drop(c.length);
            const std::uint32_t repeat = base[c.symbol - 16] + peek(extra);
            drop(extra);
            // There is no previous length to repeat at the very start.
            if (c.symbol == 16 && lengths_seen_ == 0) {
                return Progress::bad;
            }
            // With 258 lengths in total and 250 seen, a repeat of 11 would run past the end.
            if (repeat > total - lengths_seen_) {
                return Progress::bad;
            }
            const std::uint8_t value = c.symbol == 16 ? lengths_[lengths_seen_ - 1] : 0;
            std::fill_n(lengths_.begin() + lengths_seen_, repeat, value);
            lengths_seen_ += repeat;
        }
        return Progress::more;
    }

    // Literals and lengths until the block ends (more), a match is read (more, state copy),
    // the step is full or the input is short (wait).
    Progress decode_symbols() {
        while (written_ < limit_) {
            refill();
            const auto s = literals_.decode(bits_);
            if (s.length == 0 || s.length > bit_count_) {
                return wait_or_fail(s.length == 0) ? Progress::wait : Progress::bad;
            }
            if (s.symbol < 256) {
                drop(s.length);
                put(static_cast<std::uint8_t>(s.symbol));
                continue;
            }
            if (s.symbol == 256) {
                drop(s.length);
                state_ = State::block_header;
                return Progress::more;
            }
            const int index = s.symbol - 257;
            // Symbols 286 and 287 have codes in the fixed table but no length, and would index
            // past the tables.
            if (index >= 29) {
                return Progress::bad;
            }
            const int extra = length_extra[index];
            // Up to 16 extra bits must be there along with the code, or nothing is consumed.
            if (s.length + extra > bit_count_) {
                return Progress::wait;
            }
            drop(s.length);
            // Symbol 285 ends up at base 3 plus 16 bits, so lengths go up to 65538, more than one
            // step can put out.
            remaining_ = length_base[index] + peek(extra);
            drop(extra);
            state_ = State::distance;
            return Progress::more;
        }
        return Progress::wait;
    }

    // Copies what fits of the pending match; true when it is complete.
    bool copy_match() {
        const auto n =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining_, limit_ - written_));
        std::size_t to = written_ & ring_mask;
        std::size_t from = (written_ - distance_) & ring_mask;
        // Neither range wraps around the ring, so plain pointers will do.
        if (to + n <= ring_size && from + n <= ring_size) {
            std::uint8_t* d = ring_.data() + to;
            const std::uint8_t* s = ring_.data() + from;
            // The source ends at or before the place where the copy starts, so memcpy sees no
            // overlap.
            if (distance_ >= n) {
                std::memcpy(d, s, n);
            } else {
                for (std::uint32_t i = 0; i < n; ++i) {
                    d[i] = s[i];  // overlapping on purpose: the match repeats itself
                }
            }
        } else {
            // One of the ranges wraps, so both positions are masked after every byte. Going
            // forward byte by byte also repeats short distances correctly.
            for (std::uint32_t i = 0; i < n; ++i) {
                ring_[to] = ring_[from];
                to = (to + 1) & ring_mask;
                from = (from + 1) & ring_mask;
            }
        }
        written_ += n;
        remaining_ -= n;
        return remaining_ == 0;
    }

    // Copies what fits of a stored block; true when it is complete.
    bool copy_stored() {
        // refill has already taken some stored bytes into bits_; they come first, before those
        // still in in_.
        while (remaining_ > 0 && written_ < limit_ && bit_count_ >= 8) {
            put(static_cast<std::uint8_t>(peek(8)));
            drop(8);
            --remaining_;
        }
        // Once the bit buffer is empty, the rest is copied straight from the input, limited by the
        // block, the output and the input.
        if (bit_count_ == 0) {
            const std::size_t n = std::min<std::size_t>(
                {remaining_, static_cast<std::size_t>(limit_ - written_), in_.size() - at_});
            const std::size_t to = written_ & ring_mask;
            // The part that does not fit before the ring's end continues at its beginning.
            const std::size_t first = std::min(n, ring_size - to);
            if (n > 0) {
                std::memcpy(ring_.data() + to, in_.data() + at_, first);
                std::memcpy(ring_.data(), in_.data() + at_ + first, n - first);
            }
            at_ += n;
            written_ += n;
            remaining_ -= static_cast<std::uint32_t>(n);
        }
        // Output or input ran out; the block goes on in the next step.
        if (remaining_ > 0) {
            return false;
        }
        state_ = State::block_header;
        return true;
    }

    void use_fixed_codes() {
        // Built on first use and kept apart from literals_ and distances_, which dynamic blocks
        // overwrite.
        if (!fixed_ready_) {
            std::array<std::uint8_t, 288> l{};
            // The fixed code's lengths: 8 bits for symbols 0 to 143, 9 up to 255, 7 up to 279 and
            // 8 up to 287.
            std::fill_n(l.begin(), 144, 8);
            std::fill_n(l.begin() + 144, 112, 9);
            std::fill_n(l.begin() + 256, 24, 7);
            std::fill_n(l.begin() + 280, 8, 8);
            fixed_literals_.build(l);
            std::array<std::uint8_t, 32> d{};
            d.fill(5);
            fixed_distances_.build(d);
            fixed_ready_ = true;
        }
        literals_ = fixed_literals_;
        distances_ = fixed_distances_;
    }

    std::vector<std::uint8_t> ring_;
    std::uint64_t written_ = 0;  // bytes decoded so far; ring_ holds the last of them
    std::uint64_t limit_ = 0;    // where this step's output stops
    std::span<const std::byte> in_;
    // Next unread byte of in_; bytes taken into bits_ count as read.
    std::size_t at_ = 0;
    // The next bit of the stream is the lowest; those from bit_count_ up are zero.
    std::uint64_t bits_ = 0;
    int bit_count_ = 0;

    State state_ = State::block_header;
    bool last_block_ = false;
    std::uint32_t remaining_ = 0;  // of the stored block or the match
    std::uint32_t distance_ = 0;

    std::uint32_t literal_count_ = 0;
    std::uint32_t distance_count_ = 0;
    std::uint32_t code_length_count_ = 0;
    std::uint32_t lengths_seen_ = 0;
    // Holds the 19 lengths of the code length code first, then the literal and distance lengths in
    // a row.
    std::array<std::uint8_t, 288 + 32> lengths_{};
    HuffmanTable code_length_code_;
    HuffmanTable literals_;
    HuffmanTable distances_;
    bool fixed_ready_ = false;
    HuffmanTable fixed_literals_;
    HuffmanTable fixed_distances_;
};

}  // namespace

std::expected<std::unique_ptr<Codec>, Error> deflate64(const EntryFacts&) {
    // There is no library state to set up, so make_initialised is not needed.
    return std::make_unique<Deflate64>();
}

}  // namespace zip_reader::codecs
