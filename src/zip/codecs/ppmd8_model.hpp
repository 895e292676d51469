// PPMd variant I revision 1: the context model with its own allocator inside a fixed block of
// memory, and the range decoder that reads symbols with it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace zip_reader::codecs {

class Ppmd8Model {
  public:
    static constexpr unsigned min_order = 2;
    static constexpr unsigned max_order = 16;
    enum class Restoration { restart = 0, cut_off = 1 };

    // Where the range decoder takes its bytes; past the end it gets zeros and `overrun` is set.
    struct Input {
        const std::uint8_t* next = nullptr;
        const std::uint8_t* end = nullptr;
        bool overrun = false;
        std::uint8_t take() {
            if (next == end) {
                overrun = true;
                return 0;
            }
            return *next++;
        }
    };

    // Reserves `memory` bytes for the model; false when they cannot be had.
    bool allocate(std::uint32_t memory);
    // Starts the model and reads the range decoder's first four bytes; false when they cannot
    // start a range code.
    bool start(unsigned order, Restoration restoration, Input& in);
    // The next byte, -1 at the end mark, -2 on data no encoder makes.
    int decode_symbol(Input& in);

  private:
    struct State;
    struct Context;
    struct See {
        std::uint16_t summ;
        std::uint8_t shift;
        std::uint8_t count;
    };

    // Range decoder.
    bool threshold(std::uint32_t total, std::uint32_t& count);
    void decode(std::uint32_t start, std::uint32_t size, Input& in);

    // Allocator.
    std::uint32_t ref(const void* p) const;
    std::uint8_t* at(std::uint32_t r) const;
    Context* context(std::uint32_t r) const;
    State* stats(const Context* c) const;
    static State* one_state(Context* c);
    Context* suffix(const Context* c) const;
    static std::uint32_t successor(const State* s);
    static void set_successor(State* s, std::uint32_t v);
    unsigned units_to_index(unsigned nu) const { return units_to_index_[nu - 1]; }
    unsigned index_to_units(unsigned i) const { return index_to_units_[i]; }
    void insert_node(void* node, unsigned index);
    void* remove_node(unsigned index);
    void split_block(void* ptr, unsigned old_index, unsigned new_index);
    void glue_free_blocks();
    void* alloc_units_rare(unsigned index);
    void* alloc_units(unsigned index);
    void* shrink_units(void* old_ptr, unsigned old_nu, unsigned new_nu);
    void special_free_unit(void* ptr);
    void* move_units_up(void* old_ptr, unsigned nu);
    void expand_text_area();
    std::uint32_t used_memory() const;

    // Model.
    void restart();
    void restore(Context* c1);
    void refresh(Context* c, unsigned old_nu, unsigned scale);
    std::uint32_t cut_off(Context* c, unsigned order);
    void rescale();
    Context* create_successors(bool skip, State* s1, Context* c);
    Context* reduce_order(State* s1, Context* c);
    void update_model();
    void next_context();
    void update1();
    void update1_0();
    void update2();
    void update_bin();
    See* make_esc_freq(unsigned masked, std::uint32_t& esc_freq);
    std::uint16_t* bin_summ();

    std::unique_ptr<std::uint8_t[]> memory_;
    std::uint8_t* base_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t align_offset_ = 0;

    std::uint32_t range_ = 0;
    std::uint32_t code_ = 0;
    std::uint32_t low_ = 0;

    Context* min_context_ = nullptr;
    Context* max_context_ = nullptr;
    State* found_state_ = nullptr;
    unsigned order_fall_ = 0;
    unsigned init_esc_ = 0;
    unsigned prev_success_ = 0;
    unsigned max_order_ = 0;
    Restoration restoration_ = Restoration::restart;
    std::int32_t run_length_ = 0;
    std::int32_t init_rl_ = 0;

    std::uint32_t glue_count_ = 0;
    std::uint8_t* text_ = nullptr;
    std::uint8_t* units_start_ = nullptr;
    std::uint8_t* lo_unit_ = nullptr;
    std::uint8_t* hi_unit_ = nullptr;

    static constexpr unsigned index_count = 38;
    std::array<std::uint8_t, index_count> index_to_units_{};
    std::array<std::uint8_t, 128> units_to_index_{};
    std::array<std::uint32_t, index_count> free_list_{};
    std::array<std::uint32_t, index_count> stamps_{};
    std::array<std::uint8_t, 256> ns_to_bs_index_{};
    std::array<std::uint8_t, 260> ns_to_index_{};
    See dummy_see_{};
    std::array<std::array<See, 32>, 24> see_{};
    std::array<std::array<std::uint16_t, 64>, 25> bin_summ_{};
};

}  // namespace zip_reader::codecs
