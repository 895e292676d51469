// Tables generated at build time from the Unicode Character Database (see
// tools/unicode-tables); they serve text::to_lower, text::fold_case and text::column_width.
#pragma once

#include <cstddef>
#include <cstdint>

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

// A code point that NFKC_Casefold changes, and what it becomes: `length` code points of
// fold_points from `first` (none for the default-ignorable ones).
struct FoldMapping {
    char32_t from;
    std::uint32_t first;
    std::uint32_t length;
};
// Sorted by `from`.
extern const FoldMapping fold_mappings[];
extern const std::size_t fold_mappings_count;
extern const char32_t fold_points[];

}  // namespace text::unicode
