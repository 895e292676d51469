// Which packages the extraction may write on several workers, and which entries must wait for
// which: a wrong "parallel" here would let the order of two entries change what lands on disk.
#include <gtest/gtest.h>

#include "install/internal/extract_plan.hpp"

using install::PlannedEntry;

namespace {

// The last character alone sets the second field: "Korva/" and a name ending in a backslash come
// out as folders, "Korva/x.rb" as a file. A test can so list plain names and still mix files with
// folders.
std::vector<PlannedEntry> entries(std::initializer_list<const char*> names) {
    std::vector<PlannedEntry> out;
    for (const std::string name : names) {
        out.push_back({name, name.ends_with('/') || name.ends_with('\\')});
    }
    return out;
}

}  // namespace

TEST(ExtractionPlan, GoesParallelOnlyWhenNoTwoEntriesCanMeet) {
    struct Case {
        const char* label;
        std::vector<PlannedEntry> entries;
        bool parallel;
    };
    // A repeated name alone does not forbid parallel work, since the plan can put the two writes
    // in order. What forbids it is a pair where one name may be a file on the other's path, or
    // where two spellings may reach one place: Korva/x rules out Korva/x/y.rb whichever of them
    // comes first.
    const std::vector<Case> cases = {
        {"a usual package",
         entries({"Korva.rb", "Korva/", "Korva/a/", "Korva/a/x.rb", "Korva/b.rb"}), true},
        {"files without their folder entries", entries({"Korva/a/x.rb", "Korva/b/y.rb"}), true},
        {"the same file twice", entries({"Korva/x.rb", "Korva/y.rb", "Korva/x.rb"}), true},
        {"the same folder twice", entries({"Korva/", "Korva/a/", "Korva/"}), true},
        {"a file, then a folder of its name", entries({"Korva/x", "Korva/x/"}), false},
        {"a folder, then a file of its name", entries({"Korva/x/", "Korva/x"}), false},
        {"a file, then a file inside it", entries({"Korva/x", "Korva/x/y.rb"}), false},
        {"a file inside, then the file", entries({"Korva/x/y.rb", "Korva/x"}), false},
        {"one folder spelt two ways", entries({"Korva/Lib/a.rb", "Korva/lib/b.rb"}), false},
        {"a file and a folder differing in case", entries({"Korva/X", "Korva/x/y.rb"}), false},
        {"a parent part", entries({"Korva/../Korva.rb", "Korva.rb"}), false},
        {"a dot part", entries({"./Korva.rb", "Korva.rb"}), false},
        {"a doubled slash", entries({"Korva//a.rb", "Korva/a.rb"}), false},
        {"a backslash", entries({"Korva\\a.rb", "Korva/a.rb"}), false},
        {"a folder named with a backslash", entries({"Korva\\", "Korva/a.rb"}), false},
        {"a name beyond ASCII", entries({"Korva/caf\xC3\xA9.rb", "Korva/cafe\xCC\x81.rb"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(install::plan_extraction(c.entries).parallel, c.parallel);
    }
}

TEST(ExtractionPlan, ALaterWriteOfAFileWaitsForTheEarlierOne) {
    const auto plan = install::plan_extraction(
        entries({"Korva/x.rb", "Korva/", "Korva/X.rb", "Korva/y.rb", "Korva/x.rb"}));
    ASSERT_TRUE(plan.parallel);
    // Case folded: on a file system that ignores case, X.rb is x.rb.
    const std::vector<std::optional<std::uint64_t>> want = {std::nullopt, std::nullopt, 0,
                                                            std::nullopt, 2};
    // Positions count folder entries too. X.rb at 2 waits for x.rb at 0, and x.rb at 4 waits for 2
    // rather than 0: naming the nearest earlier writer is enough, because 2 has itself waited for
    // 0. The folder at 1 and y.rb at 3 have no earlier writer.
    EXPECT_EQ(plan.same_file_before, want);
}
