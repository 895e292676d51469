// Writes the C++ tables of Unicode's default lower-case mapping from the Unicode Character Database
// (Debian's unicode-data): simple mappings, the unconditional longer ones, and the two properties
// the final-sigma rule needs. Beside them, the two tables of a character's width on a terminal:
// the East Asian Wide and Fullwidth characters, and the combining marks. And the NFKC_Casefold
// mapping, by which names are compared as case-insensitive volumes compare them.
// Usage: make_lower_case_table UnicodeData.txt SpecialCasing.txt DerivedCoreProperties.txt
//                              EastAsianWidth.txt DerivedNormalizationProps.txt OUT.cpp
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line.substr(0, line.find('#')));
    while (std::getline(in, field, ';')) {
        const auto first = field.find_first_not_of(' ');
        const auto last = field.find_last_not_of(' ');
        out.push_back(first == std::string::npos ? "" : field.substr(first, last - first + 1));
    }
    return out;
}

std::vector<unsigned long> code_points(const std::string& text) {
    std::vector<unsigned long> out;
    std::istringstream in(text);
    std::string hex;
    while (in >> hex) {
        out.push_back(std::stoul(hex, nullptr, 16));
    }
    return out;
}

using Ranges = std::vector<std::pair<unsigned long, unsigned long>>;

// The ranges sorted, with touching and overlapping ones joined.
Ranges joined(Ranges ranges) {
    std::sort(ranges.begin(), ranges.end());
    Ranges out;
    for (const auto& [first, last] : ranges) {
        if (!out.empty() && first <= out.back().second + 1) {
            out.back().second = std::max(out.back().second, last);
        } else {
            out.emplace_back(first, last);
        }
    }
    return out;
}

// "0300" or "0300..036F" as a range.
std::pair<unsigned long, unsigned long> range_of(const std::string& field) {
    const auto dots = field.find("..");
    const unsigned long first = std::stoul(field.substr(0, dots), nullptr, 16);
    return {first,
            dots == std::string::npos ? first : std::stoul(field.substr(dots + 2), nullptr, 16)};
}

void write_ranges(std::ostream& out, const char* name, const Ranges& ranges) {
    out << "extern const CodeRange " << name << "[] = {\n";
    for (const auto& [first, last] : ranges) {
        out << "    {0x" << std::hex << first << ", 0x" << last << std::dec << "},\n";
    }
    out << "};\nextern const std::size_t " << name << "_count = " << ranges.size() << ";\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::cerr << "usage: make_lower_case_table UnicodeData.txt SpecialCasing.txt "
                     "DerivedCoreProperties.txt EastAsianWidth.txt "
                     "DerivedNormalizationProps.txt OUT.cpp\n";
        return 2;
    }
    std::ifstream data(argv[1]);
    std::ifstream special(argv[2]);
    std::ifstream properties(argv[3]);
    std::ifstream east_asian_width(argv[4]);
    std::ifstream normalization(argv[5]);
    if (!data || !special || !properties || !east_asian_width || !normalization) {
        std::cerr << "make_lower_case_table: cannot read the Unicode data files\n";
        return 1;
    }
    std::map<unsigned long, std::vector<unsigned long>> lower;
    // Nonspacing and enclosing marks: drawn over the character before them, in no column of
    // their own.
    Ranges combining;
    for (std::string line; std::getline(data, line);) {
        const auto f = fields(line);
        if (f.size() > 13 && !f[13].empty()) {
            lower[std::stoul(f[0], nullptr, 16)] = code_points(f[13]);
        }
        if (f.size() > 2 && (f[2] == "Mn" || f[2] == "Me")) {
            const unsigned long c = std::stoul(f[0], nullptr, 16);
            combining.emplace_back(c, c);
        }
    }
    // Two columns: East Asian Wide and Fullwidth, listed ones and the unlisted code points of
    // planes 2 and 3, which the file says default to Wide.
    Ranges wide = {{0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
    for (std::string line; std::getline(east_asian_width, line);) {
        const auto f = fields(line);
        if (f.size() >= 2 && (f[1] == "W" || f[1] == "F")) {
            wide.push_back(range_of(f[0]));
        }
    }
    // Unconditional special casings replace the simple ones; conditional ones (a fifth field)
    // apply to certain languages only, except the final sigma, which is handled in code.
    for (std::string line; std::getline(special, line);) {
        const auto f = fields(line);
        if (f.size() >= 4 && !f[0].empty() && (f.size() < 5 || f[4].empty())) {
            lower[std::stoul(f[0], nullptr, 16)] = code_points(f[1]);
        }
    }
    Ranges cased;
    Ranges case_ignorable;
    for (std::string line; std::getline(properties, line);) {
        const auto f = fields(line);
        if (f.size() < 2 || (f[1] != "Cased" && f[1] != "Case_Ignorable")) {
            continue;
        }
        (f[1] == "Cased" ? cased : case_ignorable).push_back(range_of(f[0]));
    }

    // NFKC_Casefold: every code point it changes, with what it becomes (possibly nothing, for
    // the default-ignorable ones).
    std::map<unsigned long, std::vector<unsigned long>> fold;
    for (std::string line; std::getline(normalization, line);) {
        const auto f = fields(line);
        if (f.size() >= 3 && f[1] == "NFKC_CF") {
            const auto [first, last] = range_of(f[0]);
            for (unsigned long c = first; c <= last; ++c) {
                fold[c] = code_points(f[2]);
            }
        }
    }

    std::ofstream out(argv[6]);
    out << "// Generated by make_lower_case_table from the Unicode Character Database. Do not "
           "edit.\n"
           "#include \"base/internal/lower_case_table.hpp\"\n\nnamespace text::unicode {\n\n"
           "extern const LowerMapping lower_mappings[] = {\n";
    for (const auto& [from, to] : lower) {
        if (to.size() == 1 && to[0] == from) {
            continue;
        }
        out << "    {0x" << std::hex << from << ", {";
        for (std::size_t i = 0; i < 3; ++i) {
            out << (i ? ", " : "") << "0x" << (i < to.size() ? to[i] : 0);
        }
        out << std::dec << "}},\n";
    }
    out << "};\nextern const std::size_t lower_mappings_count = sizeof lower_mappings / "
           "sizeof lower_mappings[0];\n\n";
    std::sort(cased.begin(), cased.end());
    std::sort(case_ignorable.begin(), case_ignorable.end());
    write_ranges(out, "cased", cased);
    write_ranges(out, "case_ignorable", case_ignorable);
    write_ranges(out, "wide", joined(wide));
    write_ranges(out, "combining", joined(combining));
    std::vector<unsigned long> fold_points;
    out << "extern const FoldMapping fold_mappings[] = {\n";
    for (const auto& [from, to] : fold) {
        out << "    {0x" << std::hex << from << std::dec << ", " << fold_points.size() << ", "
            << to.size() << "},\n";
        fold_points.insert(fold_points.end(), to.begin(), to.end());
    }
    out << "};\nextern const std::size_t fold_mappings_count = " << fold.size() << ";\n\n";
    out << "extern const char32_t fold_points[] = {\n";
    for (const unsigned long c : fold_points) {
        out << "    0x" << std::hex << c << std::dec << ",\n";
    }
    out << "    0};\n\n";
    out << "}  // namespace text::unicode\n";
    return out ? 0 : 1;
}
