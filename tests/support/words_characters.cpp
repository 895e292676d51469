/*
 * Presents a linked-in byte array as text without copying it, taking the length from a separate
 * constant.
 */
#include "support/words_characters.hpp"

#include <cstddef>

namespace testing_support {

extern const unsigned char words_source[];
extern const std::size_t words_source_size;

std::string_view all_word_characters() {
    return {reinterpret_cast<const char*>(words_source), words_source_size};
}

}  // namespace testing_support
