// The model's memory: units handed out from both ends of one block, free lists, gluing.
#include <array>
#include <new>

#include "zip/codecs/ppmd8_records.hpp"

namespace zip_reader::codecs {

using namespace ppmd8;

// Manages the one block that holds the model's records, which refer to each other by 32-bit
// offsets from base_. alloc_units() tries the free list of the wanted size, then the gap between
// lo_unit_ and hi_unit_, and last alloc_units_rare(), which may glue free blocks, split a larger
// one or lower units_start_ towards text_. Blocks on the free lists carry a stamp, by which gluing
// and expand_text_area() recognise free neighbours. This method has to run first, because it
// builds the size tables the others look up.
bool Ppmd8Model::allocate(std::uint32_t memory) {
    // Units are aligned to 4 bytes counted from the block's end, which is where the first
    // context goes.
    align_offset_ = 4 - (memory & 3);
    memory_.reset(new (std::nothrow) std::uint8_t[align_offset_ + memory]);
    if (!memory_) {
        return false;
    }
    base_ = memory_.get();
    size_ = memory;

    // Block sizes grow in steps of 1, 2, 3 and then 4 units: 1-4, 6, 8, 10, 12, 15, 18, 21, 24, 28
    // and so on. Sizes between two classes map to the larger, so a request for 5 units gets 6.
    for (unsigned i = 0, k = 0; i < index_count; ++i) {
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        do {
            units_to_index_[k++] = static_cast<std::uint8_t>(i);
        } while (--step);
        index_to_units_[i] = static_cast<std::uint8_t>(k);
    }
    // The values are even, which leaves room for prev_success_ when bin_summ() adds it.
    ns_to_bs_index_[0] = 0 << 1;
    ns_to_bs_index_[1] = 1 << 1;
    std::memset(ns_to_bs_index_.data() + 2, 2 << 1, 9);
    std::memset(ns_to_bs_index_.data() + 11, 3 << 1, 256 - 11);
    unsigned i = 0;
    for (; i < 5; ++i) {
        ns_to_index_[i] = static_cast<std::uint8_t>(i);
    }
    // Groups larger values in runs that grow by one: 5 maps to 5, 6-7 to 6, 8-10 to 7, 11-14 to 8.
    for (unsigned m = i, k = 1; i < 260; ++i) {
        ns_to_index_[i] = static_cast<std::uint8_t>(m);
        if (--k == 0) {
            k = (++m) - 4;
        }
    }
    return true;
}

std::uint32_t Ppmd8Model::ref(const void* p) const {
    return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - base_);
}

std::uint8_t* Ppmd8Model::at(std::uint32_t r) const {
    return base_ + r;
}

Ppmd8Model::Context* Ppmd8Model::context(std::uint32_t r) const {
    return reinterpret_cast<Context*>(base_ + r);
}

Ppmd8Model::State* Ppmd8Model::stats(const Context* c) const {
    return reinterpret_cast<State*>(base_ + c->stats);
}

Ppmd8Model::State* Ppmd8Model::one_state(Context* c) {
    return reinterpret_cast<State*>(&c->summ_freq);
}

Ppmd8Model::Context* Ppmd8Model::suffix(const Context* c) const {
    return context(c->suffix);
}

std::uint32_t Ppmd8Model::successor(const State* s) {
    return s->successor_low | static_cast<std::uint32_t>(s->successor_high) << 16;
}

void Ppmd8Model::set_successor(State* s, std::uint32_t v) {
    s->successor_low = static_cast<std::uint16_t>(v);
    s->successor_high = static_cast<std::uint16_t>(v >> 16);
}

// Pushes the block on the front of its size's list. The links are offsets, with 0 ending the list,
// and stamps_ counts the blocks for used_memory().
void Ppmd8Model::insert_node(void* node, unsigned index) {
    auto* n = static_cast<Node*>(node);
    n->stamp = empty_node;
    n->next = free_list_[index];
    n->nu = index_to_units(index);
    free_list_[index] = ref(node);
    ++stamps_[index];
}

// The list must not be empty; callers test free_list_ first.
void* Ppmd8Model::remove_node(unsigned index) {
    auto* n = reinterpret_cast<Node*>(at(free_list_[index]));
    free_list_[index] = n->next;
    --stamps_[index];
    return n;
}

void Ppmd8Model::split_block(void* ptr, unsigned old_index, unsigned new_index) {
    const unsigned nu = index_to_units(old_index) - index_to_units(new_index);
    auto* p = static_cast<std::uint8_t*>(ptr) + u2b(index_to_units(new_index));
    unsigned i = units_to_index(nu);
    if (index_to_units(i) != nu) {
        // The rest may not be a size of its own, so it is cut in two. Splitting 15 units for 8
        // leaves 7, which become 6 and 1. The small piece is at most 3 units, where the index is
        // the size minus one.
        const unsigned k = index_to_units(--i);
        insert_node(p + u2b(k), nu - k - 1);
    }
    insert_node(p, i);
}

// Chains the free blocks into one list, merging each with the free blocks right behind it, then
// sorts the results back into the lists by size. stamps_ restarts at zero because insert_node()
// counts the blocks again.
void Ppmd8Model::glue_free_blocks() {
    std::uint32_t head = 0;
    std::uint32_t* prev = &head;
    glue_count_ = 1 << 13;
    stamps_.fill(0);
    // The root context is always the top unit, so only the gap at lo_unit_ needs a guard.
    if (lo_unit_ != hi_unit_) {
        // The merge reads the stamp of the unit after a block. A stale one here would let it
        // swallow memory that alloc_units() still hands out.
        reinterpret_cast<Node*>(lo_unit_)->stamp = 0;
    }
    for (unsigned i = 0; i < index_count; ++i) {
        std::uint32_t next = free_list_[i];
        free_list_[i] = 0;
        while (next != 0) {
            Node* node = reinterpret_cast<Node*>(at(next));
            // A size of 0 marks a block already merged into another one.
            if (node->nu != 0) {
                *prev = next;
                prev = &node->next;
                Node* node2;
                while ((node2 = node + node->nu)->stamp == empty_node) {
                    node->nu += node2->nu;
                    node2->nu = 0;
                }
            }
            next = node->next;
        }
    }
    *prev = 0;
    while (head != 0) {
        Node* node = reinterpret_cast<Node*>(at(head));
        head = node->next;
        unsigned nu = node->nu;
        // This block was chained first and swallowed by a later one.
        if (nu == 0) {
            continue;
        }
        // The last list holds 128 units, the largest size: 300 units become 128, 128 and 44.
        for (; nu > 128; nu -= 128, node += 128) {
            insert_node(node, index_count - 1);
        }
        unsigned i = units_to_index(nu);
        if (index_to_units(i) != nu) {
            const unsigned k = index_to_units(--i);
            insert_node(node + k, nu - k - 1);
        }
        insert_node(node, i);
    }
}

// Glues only when glue_count_ has run down to 0. The count drops each time no larger block is
// free, so the costly pass runs rarely.
void* Ppmd8Model::alloc_units_rare(unsigned index) {
    if (glue_count_ == 0) {
        glue_free_blocks();
        if (free_list_[index] != 0) {
            return remove_node(index);
        }
    }
    unsigned i = index;
    do {
        if (++i == index_count) {
            const std::uint32_t bytes = u2b(index_to_units(index));
            --glue_count_;
            // The strict comparison keeps at least one byte between the text and the units. Null
            // means that memory has run out.
            if (static_cast<std::uint32_t>(units_start_ - text_) > bytes) {
                units_start_ -= bytes;
                return units_start_;
            }
            return nullptr;
        }
    } while (free_list_[i] == 0);
    void* block = remove_node(i);
    split_block(block, i, index);
    return block;
}

void* Ppmd8Model::alloc_units(unsigned index) {
    if (free_list_[index] != 0) {
        return remove_node(index);
    }
    const std::uint32_t bytes = u2b(index_to_units(index));
    if (bytes <= static_cast<std::uint32_t>(hi_unit_ - lo_unit_)) {
        void* block = lo_unit_;
        lo_unit_ += bytes;
        return block;
    }
    return alloc_units_rare(index);
}

// The block may move, so the caller has to keep the returned pointer.
void* Ppmd8Model::shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu) {
    const unsigned i0 = units_to_index(old_nu);
    const unsigned i1 = units_to_index(new_nu);
    if (i0 == i1) {
        return old_ptr;
    }
    // Taking a block of the right size lets the old one go back whole instead of being split.
    if (free_list_[i1] != 0) {
        void* ptr = remove_node(i1);
        copy_units(ptr, old_ptr, new_nu);
        insert_node(old_ptr, i0);
        return ptr;
    }
    split_block(old_ptr, i0, i1);
    return old_ptr;
}

// A unit at the very bottom of the units area goes back to the text gap, not to a free list.
void Ppmd8Model::special_free_unit(void* ptr) {
    if (static_cast<std::uint8_t*>(ptr) != units_start_) {
        insert_node(ptr, 0);
    } else {
        units_start_ += unit_size;
    }
}

void* Ppmd8Model::move_units_up(void* old_ptr, unsigned nu) {
    const unsigned index = units_to_index(nu);
    // Only blocks near units_start_ move, and only to a higher address. An empty list has offset 0
    // and fails the second test too, so remove_node() below finds a block.
    if (static_cast<std::uint8_t*>(old_ptr) > units_start_ + 16 * 1024 ||
        ref(old_ptr) > free_list_[index]) {
        return old_ptr;
    }
    void* ptr = remove_node(index);
    copy_units(ptr, old_ptr, nu);
    if (static_cast<std::uint8_t*>(old_ptr) != units_start_) {
        insert_node(old_ptr, index);
    } else {
        units_start_ += u2b(index_to_units(index));
    }
    return ptr;
}

// Gives the run of free blocks at units_start_ to the text area. The first loop clears their
// stamps and counts them by size; the second unlinks just those from the free lists.
void Ppmd8Model::expand_text_area() {
    std::array<std::uint32_t, index_count> count{};
    // Keeps the walk below from running on into the unused gap.
    if (lo_unit_ != hi_unit_) {
        reinterpret_cast<Node*>(lo_unit_)->stamp = 0;
    }
    Node* node = reinterpret_cast<Node*>(units_start_);
    for (; node->stamp == empty_node; node += node->nu) {
        node->stamp = 0;
        ++count[units_to_index(node->nu)];
    }
    units_start_ = reinterpret_cast<std::uint8_t*>(node);
    for (unsigned i = 0; i < index_count; ++i) {
        std::uint32_t* next = &free_list_[i];
        // A cleared stamp tells an absorbed block from the others in the list. The count ends the
        // search, so it need not reach the list's end.
        while (count[i] != 0) {
            Node* n = reinterpret_cast<Node*>(at(*next));
            while (n->stamp == 0) {
                *next = n->next;
                n = reinterpret_cast<Node*>(at(*next));
                --stamps_[i];
                if (--count[i] == 0) {
                    break;
                }
            }
            next = &n->next;
        }
    }
}

// What remains of the block after taking off both gaps and the blocks in the free lists.
std::uint32_t Ppmd8Model::used_memory() const {
    std::uint32_t free_units = 0;
    for (unsigned i = 0; i < index_count; ++i) {
        free_units += stamps_[i] * index_to_units(i);
    }
    return size_ - static_cast<std::uint32_t>(hi_unit_ - lo_unit_) -
           static_cast<std::uint32_t>(units_start_ - text_) - u2b(free_units);
}

}  // namespace zip_reader::codecs
