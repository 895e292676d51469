// The archive's structure: end records, ZIP64 end records and their damaged forms.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "install/install.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "zip/archive.hpp"

using namespace testing_support;

namespace {

// Builds ZIP archives in memory, damages chosen bytes in some of them, and checks what the reader
// and the installer make of the result. raw_zip yields the bytes, layout_of or tail_of turns them
// into record offsets, and patch overwrites little-endian fields in place, so the length stays the
// same and offsets taken before the damage still hold. The bytes then go to a temporary folder,
// where refusal, open_all or install::install_rbz reads them. Errors are compared by their exact
// text, so rewording one in the reader or installer breaks these tests. The caller of patch must
// keep at + width within the string.
void patch(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

// The reverse of patch: starts at the last byte, the most significant one, and shifts each further
// byte in below it. The bytes 2C 01 give 0x01, then 0x01 << 8 | 0x2C = 300.
std::uint64_t number(const std::string& bytes, std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width; i-- > 0;) {
        // Without the cast to unsigned char, a byte of 0x80 or more could turn negative and set
        // all the higher bits of the value.
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

// Where the records of a plain archive lie, read from its end record.
struct Layout {
    std::vector<std::size_t> locals;   // each entry's local header
    std::size_t directory;             // the first central record
    std::vector<std::size_t> records;  // each central record
    std::size_t end;                   // the end record
};

// Walks the central directory of an undamaged plain archive. Call it on the sound bytes, not on a
// damaged copy, because it believes every count, length and offset it reads.
Layout layout_of(const std::string& bytes) {
    Layout out;
    // 22 bytes is an end record with no comment after it; with a comment the record would start
    // earlier and this offset would be wrong.
    out.end = bytes.size() - 22;
    out.directory = number(bytes, out.end + 16, 4);
    std::size_t at = out.directory;
    // The counter only limits the number of steps, taken from the end record's total entry count
    // at offset 10; the position moves on through at.
    for (std::uint64_t i = number(bytes, out.end + 10, 2); i > 0; --i) {
        out.records.push_back(at);
        out.locals.push_back(number(bytes, at + 42, 4));
        // A central record is 46 fixed bytes followed by the name, extra field and comment, whose
        // lengths stand at 28, 30 and 32. With an 8-byte name and nothing else, the next record
        // starts 54 bytes further on.
        at +=
            46 + number(bytes, at + 28, 2) + number(bytes, at + 30, 2) + number(bytes, at + 32, 2);
    }
    return out;
}

// Where an archive is refused: "open: {error}", "entry {i}: {error}", or "" when every entry
// opens.
std::string refusal(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string out;
    auto archive = zip_reader::Archive::open(fd);
    if (!archive) {
        out = "open: " + archive.error().text();
    }
    // Stops at the first refusal, since out is no longer empty then. Entries are opened but their
    // data is not read, so what shows up here comes from opening alone.
    for (std::uint64_t i = 0; archive && out.empty() && i < archive->entry_count(); ++i) {
        if (auto entry = archive->open_entry(i); !entry) {
            out = "entry " + std::to_string(i) + ": " + entry.error().text();
        }
    }
    ::close(fd);
    return out;
}

// Where raw_zip(..., true) puts the records at the end of the file.
struct Tail {
    std::size_t end;      // end record
    std::size_t locator;  // ZIP64 locator
    std::size_t end64;    // ZIP64 end record
};

// Counts back from the end of the file: 22 bytes of end record, 20 of locator (22 + 20 = 42) and
// 56 of ZIP64 end record (42 + 56 = 98). This holds only while the three lie back to back with no
// archive comment.
Tail tail_of(const std::string& bytes) {
    return {bytes.size() - 22, bytes.size() - 42, bytes.size() - 98};
}

struct Opened {
    // names[i] and data[i] belong to the same entry: one that cannot be opened adds to neither
    // list, and one that opens adds to both.
    std::vector<std::string> names;
    std::vector<std::string> data;
    std::string error;  // of the archive or of the first entry that fails
};

Opened open_all(const std::filesystem::path& path) {
    Opened out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto archive = zip_reader::Archive::open(fd);
    if (!archive) {
        out.error = archive.error().text();
    }
    for (std::uint64_t i = 0; archive && i < archive->entry_count(); ++i) {
        auto entry = archive->open_entry(i);
        if (!entry) {
            out.error = entry.error().text();
            break;
        }
        out.names.push_back(entry->name());
        std::string data;
        // Smaller than some of the test data on purpose of the loop below: the 200,000-byte text
        // needs at least 200 reads, so joining the pieces is tested too.
        std::vector<std::byte> buffer(1000);
        while (true) {
            auto got = entry->read(buffer);
            if (!got) {
                out.error = got.error().text();
                break;
            }
            // A read of zero bytes marks the end of the entry's data.
            if (*got == 0) {
                break;
            }
            data.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
        out.data.push_back(data);
    }
    ::close(fd);
    return out;
}

// The signature and the 16 characters after it make 20 bytes, the size of a ZIP64 locator. Its
// offset field, 8 bytes in, then reads as the text "456789ab", a number far beyond the file's end.
// The digits need a literal of their own, as \x07 would otherwise take them in as further hex
// digits.
const std::string locator_in_name = std::string("Korva/PK\x06\x07", 10) + "0123456789abcdef";
// The signature starts 6 bytes into the name, after "Korva/".
const std::string end64_in_name = std::string("Korva/PK\x06\x06", 10) + "-name.rb";

}  // namespace

TEST(ZipStructure, OpensArchivesWithAZip64EndRecord) {
    struct Case {
        std::string label;
        std::vector<RawEntry> entries;
        bool zip64;
    };
    const std::string big = compressible_text(200'000, 11);
    // The two special names appear both with and without a ZIP64 end record, so the reader has to
    // find the real records in one case and do without them in the other.
    const std::vector<Case> cases = {
        {"ZIP64 end record",
         {stored_entry("Korva.rb", "entry"), zstd_entry("Korva/big.rb", big)},
         true},
        {"ZIP64 end record, names holding both ZIP64 signatures",
         {stored_entry("Korva.rb", "entry"), stored_entry(end64_in_name, "a"),
          stored_entry(locator_in_name, "b")},
         true},
        // The last name ends right before the end record, so its bytes stand where a ZIP64
        // locator would: a locator that leads nowhere must not spoil a plain archive.
        {"plain end record, a name that looks like a ZIP64 locator",
         {stored_entry("Korva.rb", "entry"), stored_entry(locator_in_name, "b")},
         false},
        {"plain end record, a name that looks like a ZIP64 end record",
         {stored_entry("Korva.rb", "entry"), stored_entry(end64_in_name, "a")},
         false},
        {"ZIP64 end record, no entries", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        write_file(tmp / "a.zip", raw_zip(c.entries, c.zip64));
        const Opened opened = open_all(tmp / "a.zip");
        EXPECT_EQ(opened.error, "");
        // Must stop the test on a mismatch, because the loop below indexes names and data by the
        // entries' positions.
        ASSERT_EQ(opened.names.size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(opened.names[i], c.entries[i].name);
            // For the compressed entry, stored holds the zstd bytes, so the result is compared
            // with the original text instead.
            EXPECT_EQ(opened.data[i],
                      c.entries[i].name == "Korva/big.rb" ? big : c.entries[i].stored);
        }
    }
}

TEST(ZipStructure, LocatorBytesInsideANameLeadingToARealLookingRecordAreIgnored) {
    // The fake locator names a spot that does hold a ZIP64 end record signature (inside the first
    // name), followed by junk; the plain end record needs no ZIP64 values, so it is taken alone.
    TempDir tmp;
    std::string bytes =
        raw_zip({stored_entry(end64_in_name, "a"), stored_entry(locator_in_name, "b")});
    // The last central record ends with its name, so the 20 bytes before the end record are the
    // tail of locator_in_name. The assertion below confirms this before anything is patched.
    const std::size_t locator = bytes.size() - 22 - 20;
    ASSERT_EQ(bytes.substr(locator, 4), std::string("PK\x06\x07", 4));
    // The search starts at 30, past the first local header's fixed part, and finds the signature 6
    // bytes into the name, so the fake locator points to offset 36.
    patch(bytes, locator + 8, bytes.find(std::string("PK\x06\x06", 4), 30), 8);
    // The local header carries the same name as the central record.
    const std::string patched_name =
        bytes.substr(bytes.size() - 22 - locator_in_name.size(), locator_in_name.size());
    // The central copy has already changed, so the old spelling is now found in the local header.
    const std::size_t local_name = bytes.find(locator_in_name);
    ASSERT_NE(local_name, std::string::npos);
    // Both copies must agree, or the entry would be refused for its name before the locator
    // mattered. The lengths are equal, so no record moves.
    bytes.replace(local_name, patched_name.size(), patched_name);
    write_file(tmp / "a.zip", bytes);
    const Opened opened = open_all(tmp / "a.zip");
    EXPECT_EQ(opened.error, "");
    EXPECT_EQ(opened.names, (std::vector<std::string>{end64_in_name, patched_name}));
    EXPECT_EQ(opened.data, (std::vector<std::string>{"a", "b"}));
}

TEST(ZipStructure, RefusesDamagedZip64EndRecords) {
    struct Case {
        std::string label;
        std::function<void(std::string&, const Tail&)> damage;
        std::string error;
    };
    const std::string inconsistent = "invalid Zip archive: Zip archive inconsistent";
    // In the ZIP64 end record, the disk number is at 16, the entry counts for this disk and in all
    // at 24 and 32, and the directory's size and offset at 40 and 48. The locator keeps the
    // position of that record at 8.
    const std::vector<Case> cases = {
        {"locator pointing outside the file",
         [](std::string& b, const Tail& t) { patch(b, t.locator + 8, b.size() + 1000, 8); },
         inconsistent},
        {"locator pointing at the locator itself",
         [](std::string& b, const Tail& t) { patch(b, t.locator + 8, t.locator, 8); },
         inconsistent},
        {"locator pointing at something else",
         [](std::string& b, const Tail& t) { patch(b, t.locator + 8, 0, 8); }, inconsistent},
        {"ZIP64 count larger than the directory",
         [](std::string& b, const Tail& t) {
             // The archive has three entries. Both counts become 4, so they still agree with each
             // other and the directory itself has to show the error.
             patch(b, t.end64 + 24, 4, 8);
             patch(b, t.end64 + 32, 4, 8);
         },
         inconsistent},
        {"ZIP64 counts for this disk and in all disagree",
         [](std::string& b, const Tail& t) { patch(b, t.end64 + 24, 2, 8); }, inconsistent},
        {"end record count disagrees with the ZIP64 count",
         [](std::string& b, const Tail& t) {
             // Both counts of the plain end record become 2 while the ZIP64 record still says 3,
             // so the conflict lies between the two records and not within one.
             patch(b, t.end + 8, 2, 2);
             patch(b, t.end + 10, 2, 2);
         },
         inconsistent},
        {"ZIP64 directory offset past the end records",
         [](std::string& b, const Tail& t) { patch(b, t.end64 + 48, t.end64 + 8, 8); },
         inconsistent},
        {"ZIP64 directory size larger than the file",
         [](std::string& b, const Tail& t) { patch(b, t.end64 + 40, 1ull << 40, 8); },
         inconsistent},
        {"ZIP64 end record signature damaged, end record needing it",
         [](std::string& b, const Tail& t) { b[t.end64 + 3] = 0x07; }, inconsistent},
        {"a second disk", [](std::string& b, const Tail& t) { patch(b, t.end64 + 16, 1, 4); },
         "unsupported Zip archive: Multi-disk archives are not supported"},
    };
    const std::vector<RawEntry> entries = {stored_entry("Korva.rb", "entry"),
                                           stored_entry("Korva/a.rb", "a"),
                                           stored_entry("Korva/b.rb", "b")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        std::string bytes = raw_zip(entries, true);
        // The offsets are worked out before the damage is done, and every case overwrites bytes
        // without changing the length.
        c.damage(bytes, tail_of(bytes));
        write_file(tmp / "a.zip", bytes);
        EXPECT_EQ(open_all(tmp / "a.zip").error, c.error);
    }
}

TEST(ZipStructure, RefusesCentralRecordsMissingTheirZip64Values) {
    // raw_zip puts the local header offset into a 12-byte ZIP64 field; cut it out.
    TempDir tmp;
    RawEntry entry = stored_entry("Korva.rb", "entry");
    std::string bytes = raw_zip({entry}, true);
    // Field id 1 and data size 8, both as two little-endian bytes. The explicit length is needed
    // because the literal contains zero bytes, at the first of which the string would otherwise
    // end.
    const std::size_t field = bytes.find(std::string("\x01\x00\x08\x00", 4), 30);
    // Guards the patch below, which would write far outside the string if nothing were found.
    ASSERT_NE(field, std::string::npos);
    patch(bytes, field, 0x9999, 2);  // another field id: the offset has nowhere to come from
    write_file(tmp / "a.zip", bytes);
    EXPECT_EQ(open_all(tmp / "a.zip").error, "invalid Zip archive: Zip archive inconsistent");
}

TEST(ZipStructure, InstallsFromAZip64ArchiveAndRefusesADamagedOne) {
    TempDir tmp;
    const std::string bytes =
        raw_zip({stored_entry("Korva.rb", "entry"), stored_entry(locator_in_name, "b")}, true);
    write_file(tmp / "good.rbz", bytes);
    const auto outcome = install::install_rbz(tmp / "good.rbz", tmp / "Plugins", std::nullopt);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->files_written, 2u);
    EXPECT_EQ(read_file(tmp / "Plugins/Korva.rb"), "entry");
    EXPECT_EQ(read_file(tmp / "Plugins" / locator_in_name), "b");

    std::string damaged = bytes;
    // Twice the file's size is certain to lie past its end, so the locator leads nowhere.
    patch(damaged, tail_of(damaged).locator + 8, damaged.size() * 2, 8);
    write_file(tmp / "bad.rbz", damaged);
    // Goes to a folder that the successful install above never touched, so the last check can show
    // that a refused package does not even create its target.
    const auto refused = install::install_rbz(tmp / "bad.rbz", tmp / "Other", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "安装包不是有效的 RBZ：ZIP 目录前后不一致");
    EXPECT_FALSE(std::filesystem::exists(tmp / "Other"));
}

TEST(ZipStructure, RefusesEntriesThatShareBytesAndDirectoriesThatLeaveRecordsOut) {
    // The first entry's data holds a complete local header of its own, as an archive that unpacks
    // one compressed stream many times over is built.
    const std::string quoted = raw_zip({stored_entry("Korva/a.rb", "aaaa")}).substr(0, 30 + 10 + 4);
    const std::string text = compressible_text(4000, 1);
    // 309 characters, so that a difference in the very last byte shows whether the whole name is
    // compared.
    const std::string long_name = "Korva/" + std::string(300, 'b') + ".rb";
    const std::vector<RawEntry> entries = {stored_entry("Korva.rb", text + quoted + text),
                                           stored_entry("Korva/a.rb", "aaaa"),
                                           stored_entry(long_name, "bbbb")};
    struct Case {
        std::string label;
        std::function<void(std::string&, const Layout&)> damage;
        std::string refusal;
    };
    // The "open: " and "entry i: " prefixes below are part of the expectation. Damage visible in
    // the central directory is refused when the archive opens; damage in a local header, such as
    // its name or extra length, is refused when that entry is opened.
    const std::string overlap = "invalid Zip archive: Entries overlap";
    const std::string into_directory = "invalid Zip archive: Entry overlaps the central directory";
    const std::string inconsistent = "invalid Zip archive: Zip archive inconsistent";
    const std::string other_name =
        "invalid Zip archive: Local file name differs from the central directory";
    const std::vector<Case> cases = {
        {"every record naming the first local header",
         [](std::string& b, const Layout& l) {
             // Offset 42 of a central record holds the position of its local header.
             patch(b, l.records[1] + 42, l.locals[0], 4);
             patch(b, l.records[2] + 42, l.locals[0], 4);
         },
         "open: " + overlap},
        {"a record naming a local header quoted inside another entry's data",
         [&](std::string& b, const Layout& l) {
             // Skips the first entry's 30-byte header, its 8-byte name and the first copy of text,
             // which lands on the quoted header. That header carries the name this record expects,
             // so the overlap is what gives it away.
             patch(b, l.records[1] + 42, l.locals[0] + 30 + 8 + text.size(), 4);
         },
         "open: " + overlap},
        {"a record naming a spot inside the central directory",
         [](std::string& b, const Layout& l) { patch(b, l.records[1] + 42, l.records[2], 4); },
         "open: " + into_directory},
        {"a compressed size reaching into the next local header",
         [&](std::string& b, const Layout& l) {
             // Offset 20 holds the compressed size. The entries lie back to back, so a single
             // extra byte already belongs to the next local header.
             patch(b, l.records[0] + 20, entries[0].stored.size() + 1, 4);
         },
         "open: " + overlap},
        {"the last compressed size reaching into the central directory",
         [](std::string& b, const Layout& l) { patch(b, l.records[2] + 20, 5, 4); },
         "open: " + into_directory},
        {"a local extra field pushing the data into the next entry",
         [](std::string& b, const Layout& l) { patch(b, l.locals[0] + 28, 1, 2); },
         "entry 0: " + overlap},
        {"a local extra field pushing the last data into the central directory",
         [](std::string& b, const Layout& l) { patch(b, l.locals[2] + 28, 1, 2); },
         "entry 2: " + into_directory},
        {"a count short of the directory's records",
         [](std::string& b, const Layout& l) {
             // The directory's size still covers three records, so a count of 2 leaves one unread.
             patch(b, l.end + 8, 2, 2);
             patch(b, l.end + 10, 2, 2);
         },
         "open: " + inconsistent},
        {"a count beyond the directory's records",
         [](std::string& b, const Layout& l) {
             patch(b, l.end + 8, 4, 2);
             patch(b, l.end + 10, 4, 2);
         },
         "open: " + inconsistent},
        {"an extra record after the declared directory",
         [](std::string& b, const Layout& l) {
             // Here the size shrinks along with the count to cover exactly the first two records.
             // The two fields agree, and the leftover shows only as a third record between the
             // directory's declared end and the end record.
             patch(b, l.end + 8, 2, 2);
             patch(b, l.end + 10, 2, 2);
             patch(b, l.end + 12, l.records[2] - l.directory, 4);
         },
         "open: " + inconsistent},
        {"a local name with another byte",
         [](std::string& b, const Layout& l) { b[l.locals[1] + 30 + 6] = 'x'; },
         "entry 1: " + other_name},
        {"a local name one byte shorter",
         [](std::string& b, const Layout& l) { patch(b, l.locals[1] + 26, 9, 2); },
         "entry 1: " + other_name},
        {"a long local name with another last byte",
         [&](std::string& b, const Layout& l) { b[l.locals[2] + 30 + long_name.size() - 1] = 'x'; },
         "entry 2: " + other_name},
    };
    const std::string sound = raw_zip(entries);
    TempDir tmp;
    write_file(tmp / "sound.zip", sound);
    // Proves that the undamaged archive opens, so each refusal below is due to its own damage.
    ASSERT_EQ(refusal(tmp / "sound.zip"), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = sound;
        // The layout comes from the sound bytes, and each case starts from a fresh copy, so damage
        // does not add up.
        c.damage(bytes, layout_of(sound));
        write_file(tmp / "a.zip", bytes);
        EXPECT_EQ(refusal(tmp / "a.zip"), c.refusal);
    }
}

TEST(ZipStructure, OpensEntriesWithBytesBetweenThem) {
    // A data descriptor after the data belongs to no entry's span; the reader leaves it be.
    auto described = [](RawEntry e) {
        // Bit 3 of the flags announces a data descriptor after the entry's data.
        e.flags |= 0x0008;
        // A signature and three 4-byte fields, 16 bytes in all. The fields read as 0x01010101,
        // which fits neither entry, so a reader that took its sizes from here would fail.
        e.trailer = std::string("PK\x07\x08", 4) + std::string(12, '\x01');
        return e;
    };
    const std::vector<RawEntry> entries = {described(stored_entry("Korva.rb", "entry")),
                                           described(stored_entry("Korva/a.rb", "a"))};
    TempDir tmp;
    write_file(tmp / "a.zip", raw_zip(entries));
    const Opened opened = open_all(tmp / "a.zip");
    EXPECT_EQ(opened.error, "");
    EXPECT_EQ(opened.data, (std::vector<std::string>{"entry", "a"}));
}

TEST(ZipStructure, AnInconsistentPackageLeavesThePluginsFolderUntouched) {
    // The damage sits in the last entry, so a check that came late would have written the others.
    struct Case {
        std::string label;
        std::function<void(std::string&, const Layout&)> damage;
        std::string message;
    };
    // The messages follow the same split as the reader's refusals: the first two cases fail when
    // the archive opens and call it no valid RBZ, the last two fail at an entry and call the
    // package damaged.
    const std::vector<Case> cases = {
        {"records sharing a local header",
         [](std::string& b, const Layout& l) { patch(b, l.records[2] + 42, l.locals[1], 4); },
         "安装包不是有效的 RBZ：文件之间的数据相互重叠"},
        {"a count short of the directory's records",
         [](std::string& b, const Layout& l) {
             patch(b, l.end + 8, 2, 2);
             patch(b, l.end + 10, 2, 2);
         },
         "安装包不是有效的 RBZ：ZIP 目录前后不一致"},
        {"a local extra field pushing the data into the central directory",
         [](std::string& b, const Layout& l) { patch(b, l.locals[2] + 28, 3, 2); },
         "安装包损坏：文件数据与 ZIP 目录重叠"},
        {"a local name differing from the central one",
         [](std::string& b, const Layout& l) { b[l.locals[2] + 30] = 'k'; },
         "安装包损坏：文件头中的名称与 ZIP 目录不一致"},
    };
    const std::string sound =
        raw_zip({stored_entry("Korva.rb", "new entry"), stored_entry("Korva/new.rb", "new"),
                 stored_entry("Korva/last.rb", compressible_text(3000, 4))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        std::string bytes = sound;
        c.damage(bytes, layout_of(sound));
        write_file(tmp / "korva.rbz", bytes);
        // The package has its own Korva.rb, so an early write would change this file; old.rb is
        // not in the package, so an early cleanup would show as well.
        write_file(tmp / "Plugins/Korva.rb", "old entry");
        write_file(tmp / "Plugins/Korva/old.rb", "old code");
        const FileTree before = snapshot(tmp / "Plugins");
        const auto outcome = install::install_rbz(tmp / "korva.rbz", tmp / "Plugins", "1.0.0");
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.message);
        // Compares the whole folder, so added, changed and removed files all count as a failure.
        EXPECT_EQ(snapshot(tmp / "Plugins"), before);
    }
}

TEST(ZipStructure, AnEndRecordInTheCommentDoesNotHideTheDirectory) {
    // The comment ends the file with what reads as the end record of an empty archive; its
    // directory would not reach it, so the real end record before the comment counts.
    std::string bytes =
        raw_zip({stored_entry("Korva.rb", "entry"), stored_entry("Korva/a.rb", "a")});
    // 4 + 18 = 22 bytes, a complete end record whose counts, directory size and offset are all
    // zero.
    const std::string fake = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    // The comment length is the last two bytes of the real end record, so it must be set before
    // the comment is appended, while bytes.size() - 2 still points there.
    patch(bytes, bytes.size() - 2, fake.size(), 2);
    bytes += fake;
    TempDir tmp;
    write_file(tmp / "a.zip", bytes);
    const Opened opened = open_all(tmp / "a.zip");
    EXPECT_EQ(opened.error, "");
    EXPECT_EQ(opened.names, (std::vector<std::string>{"Korva.rb", "Korva/a.rb"}));
    EXPECT_EQ(opened.data, (std::vector<std::string>{"entry", "a"}));
}
