#pragma once

#include <string_view>

namespace testing_support {

// Every character any text of the words module can hold (and more: it is the module's own
// source).
std::string_view all_word_characters();

}  // namespace testing_support
