// The range decoder and the reading of one symbol with the model.
#include <array>

#include "zip/codecs/ppmd8_records.hpp"

namespace zip_reader::codecs {

using namespace ppmd8;

// Reads one symbol at a time by matching the range coder's position against the frequencies of the
// current context. threshold() divides the range by the total and yields a count, the search finds
// the interval holding that count, and decode() narrows the range to it; decode() multiplies the
// already divided range_, so the order is fixed. An escape moves decode_symbol() to a suffix
// context, with the symbols already ruled out masked. It returns the symbol, -1 when the last
// context is escaped, or -2 for data that fits no interval.
bool Ppmd8Model::threshold(std::uint32_t total, std::uint32_t& count) {
    range_ /= total;
    if (range_ == 0) {
        return false;
    }
    count = code_ / range_;
    return true;
}

void Ppmd8Model::decode(std::uint32_t start, std::uint32_t size, Input& in) {
    start *= range_;
    low_ += start;
    code_ -= start;
    range_ *= size;
    // Shifts bytes in while the leading bits of both ends of the range agree. A range that gets
    // too small before they do is cut short at the next multiple of bottom, which settles them.
    while ((low_ ^ (low_ + range_)) < top ||
           (range_ < bottom && ((range_ = (0 - low_) & (bottom - 1)), true))) {
        code_ = code_ << 8 | in.take();
        range_ <<= 8;
        low_ <<= 8;
        if (range_ == 0) {
            return;  // only damaged data gets here; decode_symbol refuses what follows
        }
    }
}

Ppmd8Model::See* Ppmd8Model::make_esc_freq(unsigned masked, std::uint32_t& esc_freq) {
    const Context* mc = min_context_;
    const unsigned num_stats = mc->num_stats;
    // num_stats is the number of symbols less one, so 0xFF means that all 256 are present.
    if (num_stats == 0xFF) {
        esc_freq = 1;
        return &dummy_see_;
    }
    See* see = &see_[ns_to_index_[num_stats + 2] - 3u]
                    [(mc->summ_freq > 11 * (num_stats + 1)) +
                     2 * (2 * num_stats < suffix(mc)->num_stats + masked) + mc->flags];
    const unsigned r = see->summ >> see->shift;
    // Takes the estimate out of the sum; decode_symbol() adds freq_sum back if the escape happens.
    // The frequency is raised to at least 1, so an escape keeps a share of the range.
    see->summ = static_cast<std::uint16_t>(see->summ - r);
    esc_freq = r + (r == 0);
    return see;
}

std::uint16_t* Ppmd8Model::bin_summ() {
    // The last term moves the sign bit of run_length_ down to 32, so negative runs use their own
    // half of the row.
    const Context* mc = min_context_;
    return &bin_summ_[ns_to_index_[one_state(min_context_)->freq - 1u]]
                     [ns_to_bs_index_[suffix(mc)->num_stats] + prev_success_ + mc->flags +
                      ((static_cast<std::uint32_t>(run_length_) >> 26) & 0x20)];
}

int Ppmd8Model::decode_symbol(Input& in) {
    if (range_ == 0) {
        return -2;
    }
    std::array<std::int8_t, 256> mask;
    if (min_context_->num_stats != 0) {
        State* s = stats(min_context_);
        std::uint32_t count;
        if (!threshold(min_context_->summ_freq, count)) {
            return -2;
        }
        std::uint32_t hi = s->freq;
        if (count < hi) {
            decode(0, s->freq, in);
            found_state_ = s;
            const int symbol = s->symbol;
            update1_0();
            return symbol;
        }
        prev_success_ = 0;
        unsigned i = min_context_->num_stats;
        do {
            // With frequencies 5, 3, 2 and a total of 12, count 6 passes 5 and falls under 8,
            // giving decode(5, 3). Counts 10 and 11 are the escape.
            if ((hi += (++s)->freq) > count) {
                decode(hi - s->freq, s->freq, in);
                found_state_ = s;
                const int symbol = s->symbol;
                update1();
                return symbol;
            }
        } while (--i);
        // The division in threshold() rounds down, so damaged data can give a count beyond the
        // total.
        if (count >= min_context_->summ_freq) {
            return -2;
        }
        decode(hi, min_context_->summ_freq - hi, in);
        mask.fill(-1);
        mask[s->symbol] = 0;
        i = min_context_->num_stats;
        do {
            mask[(--s)->symbol] = 0;
        } while (--i);
    } else {
        std::uint16_t* prob = bin_summ();
        // Takes the place of threshold(): the probability of a context's single symbol is counted
        // out of 2^14.
        range_ >>= 14;
        if (code_ / range_ < *prob) {
            decode(0, *prob, in);
            *prob = static_cast<std::uint16_t>(*prob + (1u << int_bits) - get_mean(*prob));
            found_state_ = one_state(min_context_);
            const int symbol = found_state_->symbol;
            update_bin();
            return symbol;
        }
        decode(*prob, bin_scale - *prob, in);
        *prob = static_cast<std::uint16_t>(*prob - get_mean(*prob));
        init_esc_ = exp_escape[*prob >> 10];
        mask.fill(-1);
        mask[one_state(min_context_)->symbol] = 0;
        prev_success_ = 0;
    }
    while (true) {
        State* ps[256];
        const unsigned masked = min_context_->num_stats;
        do {
            ++order_fall_;
            // Offset 0 means there is no shorter context left, so this escape is the end mark.
            if (min_context_->suffix == 0) {
                return -1;
            }
            min_context_ = suffix(min_context_);
        } while (min_context_->num_stats == masked);
        std::uint32_t hi = 0;
        State* s = stats(min_context_);
        unsigned i = 0;
        const unsigned num = min_context_->num_stats - masked;
        do {
            // The mask is -1 for a symbol still possible and 0 for one ruled out. It therefore
            // drops the frequency of the latter and leaves i in place, so the next state
            // overwrites its slot in ps.
            const int k = mask[s->symbol];
            hi += s->freq & static_cast<unsigned>(k);
            ps[i] = s++;
            i -= static_cast<unsigned>(k);
        } while (i != num);
        std::uint32_t freq_sum;
        See* see = make_esc_freq(masked, freq_sum);
        freq_sum += hi;
        std::uint32_t count;
        if (!threshold(freq_sum, count)) {
            return -2;
        }
        if (count < hi) {
            State** pps = ps;
            for (hi = 0; (hi += (*pps)->freq) <= count; ++pps) {
            }
            s = *pps;
            decode(hi - s->freq, s->freq, in);
            // Doubling the sum as the shift grows keeps the mean but slows its change: 40 >> 3 and
            // 80 >> 4 are both 5.
            if (see->shift < period_bits && --see->count == 0) {
                see->summ = static_cast<std::uint16_t>(see->summ << 1);
                see->count = static_cast<std::uint8_t>(3 << see->shift++);
            }
            found_state_ = s;
            const int symbol = s->symbol;
            update2();
            return symbol;
        }
        if (count >= freq_sum) {
            return -2;
        }
        decode(hi, freq_sum - hi, in);
        see->summ = static_cast<std::uint16_t>(see->summ + freq_sum);
        // Rules out the symbols just tried before going to the next suffix.
        do {
            mask[ps[--i]->symbol] = 0;
        } while (i != 0);
    }
}

}  // namespace zip_reader::codecs
