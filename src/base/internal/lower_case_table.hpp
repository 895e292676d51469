// Tables generated at build time from the Unicode Character Database (see
// tools/unicode-tables); they serve text::to_lower and text::column_width.
#pragma once

#include <cstddef>

namespace text::unicode {

// A code point and its lower-case form: up to three code points, unused ones 0.
struct LowerMapping {
    char32_t from;
    char32_t to[3];
};
// Sorted by `from`; only code points whose lower-case form differs.
extern const LowerMapping lower_mappings[];
extern const std::size_t lower_mappings_count;

struct CodeRange {
    char32_t first;
    char32_t last;
};
// Sorted ranges of the Cased and Case_Ignorable properties.
extern const CodeRange cased[];
extern const std::size_t cased_count;
extern const CodeRange case_ignorable[];
extern const std::size_t case_ignorable_count;
// Sorted ranges of the East Asian Wide and Fullwidth characters, and of the nonspacing and
// enclosing marks (general categories Mn and Me).
extern const CodeRange wide[];
extern const std::size_t wide_count;
extern const CodeRange combining[];
extern const std::size_t combining_count;

}  // namespace text::unicode
