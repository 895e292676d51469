// Which entries of a package may be written at the same time without changing what lands on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace install {

// What the check pass learnt about one entry.
struct PlannedEntry {
    std::string path;  // the safe relative path
    bool folder = false;
};

struct ExtractionPlan {
    // The entries may be written by several workers. When false, they are written one after the
    // other, as the order of two of them can change the outcome in a way not worth untangling.
    bool parallel = false;
    // For each entry, the earlier file entry that writes the same file, which must be written
    // first so that the later one wins.
    std::vector<std::optional<std::uint64_t>> same_file_before;
};

// Entries may run in any order when each one's outcome cannot depend on another's: plain ASCII
// names without "." or ".." parts, no file where another entry needs a folder, and one spelling
// per folder (file systems that ignore case would keep whichever came first). They are written
// into an empty staging folder, so nothing already on disk takes part.
ExtractionPlan plan_extraction(const std::vector<PlannedEntry>& entries);

}  // namespace install
