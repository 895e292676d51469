// The context model: its start, updates after each symbol, and restoration when memory runs out.
#include <array>
#include <utility>

#include "zip/codecs/ppmd8_records.hpp"

namespace zip_reader::codecs {

using namespace ppmd8;

// Adapts the model to the decoded symbols. An update method raises the frequency of found_state_
// in min_context_, then next_context either follows its successor or has update_model teach the
// symbol to longer contexts. The block holds recorded text at the bottom and units above it: a
// successor below units_start_ is a text position, one at or above it a context, and 0 means none.
// A failed allocation leads to restore, which restarts the model or prunes its tree. start must
// run first, on a block already allocated.
bool Ppmd8Model::start(unsigned order, Restoration restoration, Input& in) {
    max_order_ = order;
    restoration_ = restoration;
    restart();
    dummy_see_.shift = period_bits;
    dummy_see_.summ = 0;
    dummy_see_.count = 64;
    low_ = 0;
    range_ = 0xFFFFFFFF;
    code_ = 0;
    for (int i = 0; i < 4; ++i) {
        code_ = code_ << 8 | in.take();
    }
    // The four bytes form code_, highest first, and it must lie below range_, so FF FF FF FF is
    // the one start refused.
    return code_ < 0xFFFFFFFF;
}

void Ppmd8Model::restart() {
    free_list_.fill(0);
    stamps_.fill(0);
    text_ = base_ + align_offset_;
    hi_unit_ = text_ + size_;
    // Dividing before multiplying keeps the area a whole number of units. With 1048576 bytes,
    // 10922 * 7 * 12 = 917448 go to units and 131128 stay for text.
    lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / unit_size * 7 * unit_size;
    glue_count_ = 0;

    order_fall_ = max_order_;
    run_length_ = init_rl_ = -static_cast<std::int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
    prev_success_ = 0;

    hi_unit_ -= unit_size;
    min_context_ = max_context_ = reinterpret_cast<Context*>(hi_unit_);
    min_context_->suffix = 0;
    min_context_->num_stats = 255;
    min_context_->flags = 0;
    min_context_->summ_freq = 256 + 1;
    found_state_ = reinterpret_cast<State*>(lo_unit_);
    lo_unit_ += u2b(256 / 2);
    min_context_->stats = ref(found_state_);
    for (unsigned i = 0; i < 256; ++i) {
        State* s = &found_state_[i];
        s->symbol = static_cast<std::uint8_t>(i);
        s->freq = 1;
        set_successor(s, 0);
    }
    // ns_to_index_ must already be filled. i moves past the entries equal to m, and a larger i
    // brings the value nearer to bin_scale: i = 1, k = 0 gives 16384 - 15581 / 2 = 8594.
    for (unsigned i = 0, m = 0; m < 25; ++m) {
        while (ns_to_index_[i] == m) {
            ++i;
        }
        for (unsigned k = 0; k < 8; ++k) {
            const auto value = static_cast<std::uint16_t>(bin_scale - init_bin_esc[k] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8) {
                bin_summ_[m][k + r] = value;
            }
        }
    }
    for (unsigned i = 0, m = 0; m < 24; ++m) {
        while (ns_to_index_[i + 3] == m + 3) {
            ++i;
        }
        for (unsigned k = 0; k < 32; ++k) {
            See& s = see_[m][k];
            s.shift = period_bits - 4;
            s.summ = static_cast<std::uint16_t>((2 * i + 5) << s.shift);
            s.count = 7;
        }
    }
}

// Recounts a context of two or more symbols and shrinks its array from old_nu units to what
// num_stats + 1 states need, two to a unit. A scale of 1 halves frequencies rounding up, so 5
// becomes 3 and 1 stays 1; 0 only recounts. What summ_freq holds beyond the states is the escape
// share, scaled separately.
void Ppmd8Model::refresh(Context* c, unsigned old_nu, unsigned scale) {
    unsigned i = c->num_stats;
    State* s = static_cast<State*>(shrink_units(stats(c), old_nu, (i + 2) >> 1));
    c->stats = ref(s);
    unsigned flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
    unsigned esc_freq = c->summ_freq - s->freq;
    unsigned sum_freq = (s->freq = static_cast<std::uint8_t>((s->freq + scale) >> scale));
    do {
        esc_freq -= (++s)->freq;
        sum_freq += (s->freq = static_cast<std::uint8_t>((s->freq + scale) >> scale));
        flags |= 0x08 * (s->symbol >= 0x40);
    } while (--i);
    c->summ_freq = static_cast<std::uint16_t>(sum_freq + ((esc_freq + scale) >> scale));
    c->flags = static_cast<std::uint8_t>(flags);
}

// Prunes the tree below c through its successors and returns what the parent must store: the
// reference to c, or 0 once c is freed. Text successors are dropped because restore has rewound
// the text.
std::uint32_t Ppmd8Model::cut_off(Context* c, unsigned order) {
    if (c->num_stats == 0) {
        State* s = one_state(c);
        if (at(successor(s)) >= units_start_) {
            if (order < max_order_) {
                set_successor(s, cut_off(context(successor(s)), order + 1));
            } else {
                set_successor(s, 0);
            }
            if (successor(s) != 0 || order <= 9) {
                return ref(c);
            }
        }
        special_free_unit(c);
        return 0;
    }
    const unsigned nu = (static_cast<unsigned>(c->num_stats) + 2) >> 1;
    c->stats = ref(move_units_up(stats(c), nu));
    int i = c->num_stats;
    // Going down, dead states are swapped to the tail with ones already visited, and i ends as the
    // index of the last survivor. With three states and the middle one dead, j = 1 swaps it to
    // index 2 and i becomes 1.
    for (int j = i; j >= 0; --j) {
        State* s = stats(c) + j;
        if (at(successor(s)) < units_start_) {
            State* s2 = stats(c) + (i--);
            set_successor(s, 0);
            std::swap(*s, *s2);
        } else if (order < max_order_) {
            set_successor(s, cut_off(context(successor(s)), order + 1));
        } else {
            set_successor(s, 0);
        }
    }
    if (i != c->num_stats && order != 0) {
        c->num_stats = static_cast<std::uint8_t>(i);
        State* s = stats(c);
        if (i < 0) {
            insert_node(s, units_to_index(nu));
            special_free_unit(c);
            return 0;
        }
        if (i == 0) {
            c->flags = static_cast<std::uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *one_state(c) = *s;
            // The surviving state had to be copied out first, since the free block's header
            // overwrites the array's first unit.
            insert_node(s, units_to_index(nu));
            one_state(c)->freq = static_cast<std::uint8_t>((one_state(c)->freq + 11u) >> 3);
        } else {
            refresh(c, nu, c->summ_freq > 16 * static_cast<unsigned>(i));
        }
    }
    return ref(c);
}

// Recovers when update_model runs out of memory. Contexts from max_context_ up to c1 already got
// the new symbol as their last state, so lowering num_stats removes it; those from c1 to
// min_context_ are only aged. Callers then continue from max_context_.
void Ppmd8Model::restore(Context* c1) {
    text_ = base_ + align_offset_;
    Context* c = max_context_;
    for (; c != c1; c = suffix(c)) {
        if (--(c->num_stats) == 0) {
            State* s = stats(c);
            c->flags = static_cast<std::uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *one_state(c) = *s;
            special_free_unit(s);
            one_state(c)->freq = static_cast<std::uint8_t>((one_state(c)->freq + 11u) >> 3);
        } else {
            // num_stats is already lowered, hence + 3 for the old size: going from 5 states to 4,
            // (3 + 3) >> 1 = 3 units shrink to 2.
            refresh(c, (c->num_stats + 3u) >> 1, 0);
        }
    }
    for (; c != min_context_; c = suffix(c)) {
        if (c->num_stats == 0) {
            one_state(c)->freq =
                static_cast<std::uint8_t>(one_state(c)->freq - (one_state(c)->freq >> 1));
        } else if ((c->summ_freq += 4) > 128 + 4u * c->num_stats) {
            refresh(c, (c->num_stats + 2u) >> 1, 1);
        }
    }
    if (restoration_ == Restoration::restart || used_memory() < (size_ >> 1)) {
        restart();
        return;
    }
    // Pruning starts at the root, the context without a suffix, and repeats until at most about
    // three quarters of the block is used.
    while (max_context_->suffix != 0) {
        max_context_ = suffix(max_context_);
    }
    do {
        cut_off(max_context_, 0);
        expand_text_area();
    } while (used_memory() > 3 * (size_ >> 2));
    glue_count_ = 0;
    order_fall_ = max_order_;
}

// Halves the frequencies in min_context_, keeps them in falling order and drops states that reach
// 0. found_state_ is set anew because the array may move or collapse into the context.
void Ppmd8Model::rescale() {
    State* first = stats(min_context_);
    State* s = found_state_;
    // The found state moves to the front.
    if (s != first) {
        const State tmp = *s;
        do {
            s[0] = s[-1];
        } while (--s != first);
        *s = tmp;
    }
    unsigned esc_freq = min_context_->summ_freq - s->freq;
    s->freq += 4;
    // With order_fall_ nonzero, halving rounds up and no state falls to 0; otherwise a frequency
    // of 1 does.
    const unsigned adder = order_fall_ != 0;
    s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
    unsigned sum_freq = s->freq;
    unsigned i = min_context_->num_stats;
    do {
        esc_freq -= (++s)->freq;
        s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
        sum_freq += s->freq;
        if (s[0].freq > s[-1].freq) {
            State* s1 = s;
            const State tmp = *s1;
            do {
                s1[0] = s1[-1];
            } while (--s1 != first && tmp.freq > s1[-1].freq);
            *s1 = tmp;
        }
    } while (--i);
    // In falling order, any zero means the last state is zero. i is 0 after the loop and now
    // counts the zeros; each was a frequency of 1, which goes back to the escape share.
    if (s->freq == 0) {
        const unsigned num_stats = min_context_->num_stats;
        do {
            ++i;
        } while ((--s)->freq == 0);
        esc_freq += i;
        min_context_->num_stats = static_cast<std::uint8_t>(min_context_->num_stats - i);
        if (min_context_->num_stats == 0) {
            State tmp = *first;
            // Rounds 2 * freq / esc_freq up, then caps it at 41: frequency 64 with escape share 4
            // gives 131 / 4 = 32.
            tmp.freq = static_cast<std::uint8_t>((2 * tmp.freq + esc_freq - 1) / esc_freq);
            if (tmp.freq > max_freq / 3) {
                tmp.freq = max_freq / 3;
            }
            insert_node(first, units_to_index((num_stats + 2) >> 1));
            min_context_->flags = static_cast<std::uint8_t>((min_context_->flags & 0x10) +
                                                            0x08 * (tmp.symbol >= 0x40));
            *(found_state_ = one_state(min_context_)) = tmp;
            return;
        }
        const unsigned n0 = (num_stats + 2) >> 1;
        const unsigned n1 = (min_context_->num_stats + 2u) >> 1;
        if (n0 != n1) {
            min_context_->stats = ref(shrink_units(first, n0, n1));
        }
        min_context_->flags &= ~0x08;
        s = stats(min_context_);
        min_context_->flags |= 0x08 * (s->symbol >= 0x40);
        i = min_context_->num_stats;
        do {
            min_context_->flags |= 0x08 * ((++s)->symbol >= 0x40);
        } while (--i);
    }
    min_context_->summ_freq = static_cast<std::uint16_t>(sum_freq + esc_freq - (esc_freq >> 1));
    min_context_->flags |= 0x04;
    found_state_ = stats(min_context_);
}

// Turns a text position into real contexts. Walking to shorter contexts, it collects the found
// symbol's states that share up_branch, then makes a one-symbol context for each. skip leaves out
// found_state_, which the caller links itself; s1, if given, is the symbol's state in the first
// suffix and saves a search. Returns null when memory runs out.
Ppmd8Model::Context* Ppmd8Model::create_successors(bool skip, State* s1, Context* c) {
    const std::uint32_t up_branch = successor(found_state_);
    State* ps[max_order + 1];
    unsigned count = 0;
    if (!skip) {
        ps[count++] = found_state_;
    }
    while (c->suffix != 0) {
        c = suffix(c);
        State* s;
        if (s1 != nullptr) {
            s = s1;
            s1 = nullptr;
        } else if (c->num_stats != 0) {
            for (s = stats(c); s->symbol != found_state_->symbol; ++s) {
            }
            if (s->freq < max_freq - 9) {
                ++s->freq;
                ++c->summ_freq;
            }
        } else {
            s = one_state(c);
            s->freq =
                static_cast<std::uint8_t>(s->freq + ((suffix(c)->num_stats == 0) & (s->freq < 24)));
        }
        const std::uint32_t next = successor(s);
        if (next != up_branch) {
            c = context(next);
            if (count == 0) {
                return c;
            }
            break;
        }
        ps[count++] = s;
    }
    State up;
    up.symbol = *at(up_branch);
    set_successor(&up, up_branch + 1);
    const auto flags = static_cast<std::uint8_t>(0x10 * (found_state_->symbol >= 0x40) +
                                                 0x08 * (up.symbol >= 0x40));
    if (c->num_stats == 0) {
        up.freq = one_state(c)->freq;
    } else {
        State* s = stats(c);
        for (; s->symbol != up.symbol; ++s) {
        }
        // Estimates the frequency from the symbol's share in c. With freq 20, num_stats 3 and
        // summ_freq 30, cf is 19 and s0 is 8, giving 1 + (19 + 16 - 3) / 8 = 5.
        const std::uint32_t cf = s->freq - 1u;
        const std::uint32_t s0 = c->summ_freq - c->num_stats - cf;
        up.freq = static_cast<std::uint8_t>(
            1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
    }
    do {
        Context* c1;
        if (hi_unit_ != lo_unit_) {
            hi_unit_ -= unit_size;
            c1 = reinterpret_cast<Context*>(hi_unit_);
        } else if (free_list_[0] != 0) {
            c1 = static_cast<Context*>(remove_node(0));
        } else {
            c1 = static_cast<Context*>(alloc_units_rare(0));
            if (c1 == nullptr) {
                return nullptr;
            }
        }
        c1->num_stats = 0;
        c1->flags = flags;
        *one_state(c1) = up;
        c1->suffix = ref(c);
        // ps runs from longer to shorter contexts, so filling from its end makes each suffix
        // before the context that needs it.
        set_successor(ps[--count], ref(c1));
        c = c1;
    } while (count != 0);
    return c;
}

// Handles a found state without a successor. It and the same symbol's states in shorter contexts
// get the current text position, each raising order_fall_, until one already has a successor.
// Returns the context to continue in, the root if none had one, or null when memory runs out.
Ppmd8Model::Context* Ppmd8Model::reduce_order(State* s1, Context* c) {
    State* s = nullptr;
    Context* const c1 = c;
    const std::uint32_t up_branch = ref(text_);
    set_successor(found_state_, up_branch);
    ++order_fall_;
    while (true) {
        if (s1 != nullptr) {
            c = suffix(c);
            s = s1;
            s1 = nullptr;
        } else {
            if (c->suffix == 0) {
                return c;
            }
            c = suffix(c);
            if (c->num_stats != 0) {
                s = stats(c);
                if (s->symbol != found_state_->symbol) {
                    do {
                        ++s;
                    } while (s->symbol != found_state_->symbol);
                }
                if (s->freq < max_freq - 9) {
                    s->freq += 2;
                    c->summ_freq += 2;
                }
            } else {
                s = one_state(c);
                s->freq = static_cast<std::uint8_t>(s->freq + (s->freq < 32));
            }
        }
        if (successor(s) != 0) {
            break;
        }
        set_successor(s, up_branch);
        ++order_fall_;
    }
    // The successor is still a text position. create_successors reads found_state_, so s stands in
    // for it during the call.
    if (successor(s) <= up_branch) {
        State* const s2 = found_state_;
        found_state_ = s;
        Context* made = create_successors(false, nullptr, c);
        set_successor(s, made == nullptr ? 0 : ref(made));
        found_state_ = s2;
    }
    // The found state can link straight to the context, so nothing refers to the text byte just
    // stored and it is taken back.
    if (order_fall_ == 1 && c1 == max_context_) {
        set_successor(found_state_, successor(s));
        --text_;
    }
    if (successor(s) == 0) {
        return nullptr;
    }
    return context(successor(s));
}

// Adds the found symbol to the contexts from max_context_ down to, but not including,
// min_context_, then moves both to the context that follows. s, the symbol's state in the first
// suffix, is passed on to spare a second search.
void Ppmd8Model::update_model() {
    std::uint32_t f_successor = successor(found_state_);
    const unsigned f_freq = found_state_->freq;
    const std::uint8_t f_symbol = found_state_->symbol;
    State* s = nullptr;
    if (found_state_->freq < max_freq / 4 && min_context_->suffix != 0) {
        Context* c = suffix(min_context_);
        if (c->num_stats == 0) {
            s = one_state(c);
            if (s->freq < 32) {
                ++s->freq;
            }
        } else {
            s = stats(c);
            if (s->symbol != found_state_->symbol) {
                do {
                    ++s;
                } while (s->symbol != found_state_->symbol);
                if (s[0].freq >= s[-1].freq) {
                    std::swap(s[0], s[-1]);
                    --s;
                }
            }
            if (s->freq < max_freq - 9) {
                s->freq += 2;
                c->summ_freq += 2;
            }
        }
    }

    Context* c = max_context_;
    if (order_fall_ == 0 && f_successor != 0) {
        Context* cs = create_successors(true, s, min_context_);
        if (cs == nullptr) {
            set_successor(found_state_, 0);
            restore(c);
        } else {
            set_successor(found_state_, ref(cs));
            max_context_ = cs;
        }
        return;
    }

    *text_++ = f_symbol;
    std::uint32_t next = ref(text_);
    if (text_ >= units_start_) {
        restore(c);
        return;
    }
    if (f_successor == 0) {
        Context* cs = reduce_order(s, min_context_);
        if (cs == nullptr) {
            restore(c);
            return;
        }
        f_successor = ref(cs);
    } else if (at(f_successor) < units_start_) {
        Context* cs = create_successors(false, s, min_context_);
        if (cs == nullptr) {
            restore(c);
            return;
        }
        f_successor = ref(cs);
    }
    // The added states will now point to a context instead of the text, so the byte stored above
    // can be given back.
    if (--order_fall_ == 0) {
        next = f_successor;
        text_ -= (max_context_ != min_context_);
    }

    const unsigned ns = min_context_->num_stats;
    const unsigned s0 = min_context_->summ_freq - ns - f_freq;
    const auto flag = static_cast<std::uint8_t>(0x08 * (f_symbol >= 0x40));
    for (; c != min_context_; c = suffix(c)) {
        const unsigned ns1 = c->num_stats;
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // One more state needs one more unit.
                const unsigned old_nu = (ns1 + 1) >> 1;
                const unsigned i = units_to_index(old_nu);
                // Within the same size class the block already has room for the extra state.
                // Otherwise the copy must precede insert_node, which overwrites the old block.
                if (i != units_to_index(old_nu + 1)) {
                    void* ptr = alloc_units(i + 1);
                    if (ptr == nullptr) {
                        restore(c);
                        return;
                    }
                    void* old_ptr = stats(c);
                    copy_units(ptr, old_ptr, old_nu);
                    insert_node(old_ptr, i);
                    c->stats = ref(ptr);
                }
            }
            c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + (3 * ns1 + 1 < ns));
        } else {
            // The lone state overlaps summ_freq and stats, so it moves to its own unit before
            // either is written.
            State* s2 = static_cast<State*>(alloc_units(0));
            if (s2 == nullptr) {
                restore(c);
                return;
            }
            *s2 = *one_state(c);
            c->stats = ref(s2);
            if (s2->freq < max_freq / 4 - 1) {
                s2->freq <<= 1;
            } else {
                s2->freq = max_freq - 4;
            }
            c->summ_freq = static_cast<std::uint16_t>(s2->freq + init_esc_ + (ns > 2));
        }
        // The starting frequency is 1 to 3 or 4 to 7. With f_freq 4, summ_freq 10 and s0 20, cf is
        // 128 and sf 30; 128 is below 180, above 30 and at least 120, giving 3.
        std::uint32_t cf = 2 * f_freq * (c->summ_freq + 6u);
        const std::uint32_t sf = s0 + c->summ_freq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + 4);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + cf);
        }
        State* added = stats(c) + ns1 + 1;
        set_successor(added, next);
        added->symbol = f_symbol;
        added->freq = static_cast<std::uint8_t>(cf);
        c->flags |= flag;
        c->num_stats = static_cast<std::uint8_t>(ns1 + 1);
    }
    max_context_ = min_context_ = context(f_successor);
}

// A successor that is already a context is simply followed while order_fall_ is 0; nothing new has
// to be learnt.
void Ppmd8Model::next_context() {
    Context* c = context(successor(found_state_));
    if (order_fall_ == 0 && reinterpret_cast<std::uint8_t*>(c) >= units_start_) {
        min_context_ = max_context_ = c;
    } else {
        update_model();
        min_context_ = max_context_;
    }
}

// Needs a found state that is not the first, since it reads s[-1]. The state moves at most one
// place forward per call.
void Ppmd8Model::update1() {
    State* s = found_state_;
    s->freq += 4;
    min_context_->summ_freq += 4;
    if (s[0].freq > s[-1].freq) {
        std::swap(s[0], s[-1]);
        found_state_ = --s;
        if (s->freq > max_freq) {
            rescale();
        }
    }
    next_context();
}

void Ppmd8Model::update1_0() {
    // Must be judged before the increases: 10 out of 20 counts as a success, 9 out of 20 does not.
    prev_success_ = 2u * found_state_->freq >= min_context_->summ_freq;
    run_length_ += static_cast<std::int32_t>(prev_success_);
    min_context_->summ_freq += 4;
    if ((found_state_->freq += 4) > max_freq) {
        rescale();
    }
    next_context();
}

// Unlike the other updates, this calls update_model directly, without trying the successor, and
// resets run_length_.
void Ppmd8Model::update2() {
    min_context_->summ_freq += 4;
    if ((found_state_->freq += 4) > max_freq) {
        rescale();
    }
    run_length_ = init_rl_;
    update_model();
    min_context_ = max_context_;
}

void Ppmd8Model::update_bin() {
    found_state_->freq = static_cast<std::uint8_t>(found_state_->freq + (found_state_->freq < 196));
    prev_success_ = 1;
    ++run_length_;
    next_context();
}

}  // namespace zip_reader::codecs
