/*
 * Drives the zip reader over archives made by libzip, by 7-Zip or field by field in memory, and
 * checks names, modes, data and error texts. A reading test puts the archive into a temporary
 * folder, opens a descriptor, passes it to `Archive::open`, takes entries by index and reads them
 * until a read returns zero bytes or an error. Faults can surface at each of these stages, so the
 * tests assert that the earlier ones succeed before they look at the one they are about. The
 * descriptor's owner is declared ahead of the archive and so outlives it. The rules for paths,
 * folder names and Unix modes are also tested on their own, without an archive.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <map>

#include "base/files.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "zip/archive.hpp"
#include "zip/internal/entry_rules.hpp"

using namespace testing_support;

namespace {

// A file opened read-only for the length of a test.
struct OpenFile : files::UniqueFd {
    // Hands the descriptor to the base class, which owns it from then on. A failed open gives -1;
    // a test that cares has to check `fd()` itself.
    explicit OpenFile(const std::filesystem::path& path)
        : UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    int fd() const { return get(); }
};

struct Decoded {
    std::string data;
    std::string error;  // the error text, empty when the entry decoded cleanly
};

// Reads until the entry reports its end, not just until the expected size is reached, because
// faults in the size or the CRC-32 also come back as read errors. On an error the bytes decoded
// before it stay in `data`. `chunk` must be above zero, as a read of zero bytes counts as the end.
Decoded read_all(zip_reader::Entry& entry, std::size_t chunk) {
    Decoded out;
    std::vector<std::byte> buffer(chunk);
    while (true) {
        auto got = entry.read(buffer);
        if (!got) {
            out.error = got.error().text();
            return out;
        }
        if (*got == 0) {
            return out;
        }
        out.data.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
}

// The compression method of an entry as libzip records it.
int method_of(const std::filesystem::path& archive, const std::string& name) {
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (za == nullptr) {
        // An archive libzip cannot open and a name it cannot find both give -1, which equals none
        // of the method numbers the tests compare it with.
        return -1;
    }
    zip_stat_t st;
    const int method = zip_stat(za, name.c_str(), 0, &st) == 0 ? st.comp_method : -1;
    // Closes the archive without writing anything back, so the file under test stays as it was
    // made.
    zip_discard(za);
    return method;
}

std::string deflated(const std::string& data) {
    // Negative window bits make zlib write a bare Deflate stream. Zip entries carry no zlib header
    // or trailer, so the default format would not decode.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The bound depends on the settings made by deflateInit2 and so has to be asked for after it.
    // With that much room a single call with Z_FINISH is enough, which is why Z_STREAM_END is
    // expected below.
    std::string out(deflateBound(&s, data.size()), '\0');
    // The cast only satisfies zlib's non-const pointer type; deflate does not write to its input.
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    s.avail_in = static_cast<uInt>(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// Size and CRC-32 stay those of the plain data, as zip records both for the uncompressed bytes.
// Only the method and the stored bytes change.
RawEntry deflate_entry(std::string name, const std::string& data) {
    RawEntry e = stored_entry(std::move(name), data);
    e.method = 8;
    e.stored = deflated(data);
    return e;
}

}  // namespace

TEST(SafeRelativePath, RefusesNamesThatLeaveTheFolder) {
    struct Case {
        std::string name;
        bool safe;
    };
    // The safe and unsafe names differ in whether the depth ever falls below the starting folder.
    // "Korva/.." ends at depth 0 and passes, while "a/b/../../.." goes 1, 2, 1, 0, -1 and is
    // refused. An absolute path or a NUL byte is refused whatever the depth. Names with a NUL are
    // built with an explicit length, since a plain literal would end at it.
    const std::vector<Case> cases = {
        {"Korva.rb", true},
        {"Korva/lib/core.rb", true},
        {"Korva/../Korva.rb", true},
        {"Korva/..", true},
        {"a//..//b", true},  // empty parts leave the depth alone
        {"./a/../b", true},
        {".", true},
        {"a\\..\\..\\x", true},  // a backslash is an ordinary character
        {"../evil.rb", false},
        {"..", false},
        {"./../x", false},
        {"a//../../b", false},
        {"Korva/../../x", false},
        {"a/b/../../..", false},
        {"/tmp/x", false},
        {"//x", false},
        {std::string("Korva/a\0b.rb", 12), false},
        {std::string("\0", 1), false},
    };
    for (const Case& c : cases) {
        const auto path = zip_reader::safe_relative_path(c.name);
        EXPECT_EQ(path.has_value(), c.safe) << c.name;
        if (path) {
            EXPECT_EQ(*path, c.name);  // unchanged, "." and ".." parts included
        }
    }
}

TEST(EntryRules, FolderNamesEndInEitherSlash) {
    // Only the last character decides: a slash further inside, as in "Korva/a.rb", does not make a
    // folder.
    EXPECT_TRUE(zip_reader::is_folder_name("Korva/"));
    EXPECT_TRUE(zip_reader::is_folder_name("Korva\\"));
    EXPECT_FALSE(zip_reader::is_folder_name("Korva"));
    EXPECT_FALSE(zip_reader::is_folder_name("Korva/a.rb"));
}

TEST(EntryRules, UnixModeDependsOnTheMakingSystem) {
    struct Case {
        std::uint8_t system;
        std::uint32_t attributes;
        // Empty when the entry tells nothing about its mode, which is not the same as a mode of 0.
        std::optional<std::uint32_t> mode;
    };
    // Unix keeps the mode in the upper 16 bits, so 0100755 << 16 comes back as 0100755. For MS-DOS
    // it is made up from the attribute bits, and read-only masks it with 0555: 0100664 & 0555 is
    // 0444 for a file, 040775 & 0555 is 0555 for a folder. Attributes that are all zero give no
    // mode for either system.
    const std::vector<Case> cases = {
        {3, 0100755u << 16, 0100755},
        {3, (0104755u << 16) | 0x20, 0104755},
        {3, 0x20, 0},  // Unix with empty upper bits: taken as it is
        {3, 0, std::nullopt},
        {0, 0, std::nullopt},
        {0, 0x20, 0100664},  // archive bit only
        {0, 0x01, 0444},     // read-only file
        {0, 0x21, 0444},
        {0, 0x10, 040775},                   // folder
        {0, 0x11, 0555},                     // read-only folder: the AND drops the type bits too
        {10, 0x20, std::nullopt},            // NTFS
        {19, 0100644u << 16, std::nullopt},  // OS X: neither Unix nor MS-DOS
    };
    for (const Case& c : cases) {
        // The system is printed as an int because a std::uint8_t would come out as a character.
        // std::hex comes after it and so affects only the attributes.
        EXPECT_EQ(zip_reader::unix_mode(c.system, c.attributes), c.mode)
            << int(c.system) << " " << std::hex << c.attributes;
    }
}

namespace {

// For every maker, `method` is also the number that libzip must report for "Korva/big.rb". The
// "raw" maker reads neither `method` nor `switches` and writes Zstandard entries.
struct MethodCase {
    std::string label;
    std::string maker;  // "libzip", "7zz" or "raw"
    int method;         // libzip's method number, or 7-Zip's -mm value in `switches`
    std::string switches;
};

// The files every method is tried on; "Korva/big.rb" must end up compressed with the method.
std::map<std::string, std::string> sample_files() {
    // Called once to make the archive and again for the expected data, so the generators have to
    // return the same bytes for the same arguments. The files cover a short text, a long
    // compressible one, noise that hardly shrinks and an entry with no data at all.
    return {
        {"Korva.rb", "require 'Korva/big'\n"},
        {"Korva/big.rb", compressible_text(1'500'000, 1)},
        {"Korva/noise.bin", random_bytes(300'000, 2)},
        {"Korva/empty.rb", ""},
    };
}

// Any maker other than "libzip" and "7zz" takes the last branch. That branch adds a fifth entry,
// "Korva/frames.rb", which the calling test has to add to its expected files too.
std::filesystem::path make_sample(const TempDir& tmp, const MethodCase& c) {
    const auto files = sample_files();
    const auto archive = tmp / "sample.zip";
    if (c.maker == "libzip") {
        std::vector<ZipItem> items;
        for (const auto& [name, data] : files) {
            // The closing 0 means no encryption; the encryption tests put a libzip method there
            // instead.
            items.push_back({name, data, c.method, std::nullopt, 0});
        }
        make_zip(archive, items);
    } else if (c.maker == "7zz") {
        const auto source = tmp / "source";
        std::vector<std::string> names;
        for (const auto& [name, data] : files) {
            write_file(source / name, data);
            names.push_back(name);
        }
        make_zip_7z(archive, source, names, c.switches);
    } else {
        std::vector<RawEntry> entries;
        for (const auto& [name, data] : files) {
            entries.push_back(zstd_entry(name, data));
        }
        // Several frames back to back are one entry's data too.
        const std::string first = compressible_text(70'000, 3), second = random_bytes(5'000, 4);
        // Starts as an entry for the first piece alone. The second frame's bytes are then
        // appended, and size and CRC-32 are widened to cover both pieces: 70,000 + 5,000 = 75,000
        // bytes. If either still described the first frame only, the entry would be refused as
        // damaged.
        RawEntry frames = zstd_entry("Korva/frames.rb", first);
        frames.stored += zstd_entry("", second).stored;
        frames.size = first.size() + second.size();
        // crc32_z carries on from the CRC of the first piece, which gives the CRC of both joined
        // without building the joined string.
        frames.crc32 = static_cast<std::uint32_t>(
            crc32_z(frames.crc32, reinterpret_cast<const Bytef*>(second.data()), second.size()));
        entries.push_back(frames);
        write_file(archive, raw_zip(entries));
    }
    return archive;
}

}  // namespace

TEST(ZipReader, DecodesEveryMethodByteForByte) {
    const std::vector<MethodCase> cases = {
        {"libzip Stored", "libzip", ZIP_CM_STORE, ""},
        {"libzip Deflate", "libzip", ZIP_CM_DEFLATE, ""},
        {"libzip bzip2", "libzip", ZIP_CM_BZIP2, ""},
        {"7-Zip Deflate", "7zz", ZIP_CM_DEFLATE, "Deflate"},
        {"7-Zip Deflate64", "7zz", ZIP_CM_DEFLATE64, "Deflate64"},
        {"7-Zip PPMd", "7zz", ZIP_CM_PPMD, "PPMd"},
        {"7-Zip bzip2", "7zz", ZIP_CM_BZIP2, "BZip2"},
        {"7-Zip LZMA with end marker", "7zz", ZIP_CM_LZMA, "LZMA -meos=on"},
        {"7-Zip LZMA without end marker", "7zz", ZIP_CM_LZMA, "LZMA -meos=off"},
        {"7-Zip XZ", "7zz", ZIP_CM_XZ, "XZ"},
        {"Zstandard", "raw", 93, ""},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const auto archive_path = make_sample(tmp, c);
        // An encoder may store a file when compression does not pay. Without this check such an
        // archive would pass without the decoder of this case ever running.
        ASSERT_EQ(method_of(archive_path, "Korva/big.rb"), c.method);
        auto expected = sample_files();
        if (c.maker == "raw") {
            // Must repeat the arguments used in make_sample, or the comparison below fails for a
            // reason that has nothing to do with the decoder.
            expected["Korva/frames.rb"] = compressible_text(70'000, 3) + random_bytes(5'000, 4);
        }
        // Odd small reads keep the decoder's output pending between calls; large ones drain it.
        for (const std::size_t chunk : {std::size_t{4093}, std::size_t{256 * 1024}}) {
            OpenFile file(archive_path);
            auto archive = zip_reader::Archive::open(file.fd());
            ASSERT_TRUE(archive) << archive.error().text();
            // The map below would hide two entries of the same name; the count does not.
            ASSERT_EQ(archive->entry_count(), expected.size());
            std::map<std::string, std::string> seen;
            for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
                auto entry = archive->open_entry(i);
                ASSERT_TRUE(entry) << entry.error().text();
                const Decoded decoded = read_all(*entry, chunk);
                EXPECT_EQ(decoded.error, "") << entry->name();
                // The data is kept even after a decoding error, so the comparison of the whole map
                // fails as well.
                seen[entry->name()] = decoded.data;
            }
            // One comparison finds missing, extra and wrong entries alike, and EXPECT_TRUE keeps
            // the megabytes of content out of the failure message.
            EXPECT_TRUE(seen == expected) << "chunk " << chunk;
        }
    }
}

TEST(ZipReader, CatchesADamagedByteInEveryMethod) {
    const std::vector<MethodCase> cases = {
        {"Stored", "7zz", ZIP_CM_STORE, "Copy"},
        {"Deflate", "7zz", ZIP_CM_DEFLATE, "Deflate"},
        {"Deflate64", "7zz", ZIP_CM_DEFLATE64, "Deflate64"},
        {"bzip2", "7zz", ZIP_CM_BZIP2, "BZip2"},
        {"LZMA", "7zz", ZIP_CM_LZMA, "LZMA"},
        {"XZ", "7zz", ZIP_CM_XZ, "XZ"},
    };
    const std::string data = compressible_text(400'000, 5);
    // Has to return void, because the ASSERT macros leave the function they stand in with a plain
    // return. A failed one therefore ends only this check, and the loop goes on with the next
    // method.
    auto check = [&](const std::filesystem::path& path) {
        std::string bytes = read_file(path);
        // The single entry's data makes up nearly the whole file, so the middle byte lies in it
        // and not in a header. That is why archive and entry must still open and the damage may
        // show only while reading.
        bytes[bytes.size() / 2] ^= 0x5A;
        write_file(path, bytes);
        OpenFile file(path);
        auto archive = zip_reader::Archive::open(file.fd());
        ASSERT_TRUE(archive) << archive.error().text();
        auto entry = archive->open_entry(0);
        ASSERT_TRUE(entry) << entry.error().text();
        const Decoded decoded = read_all(*entry, 64 * 1024);
        EXPECT_TRUE(decoded.error.starts_with("invalid Zip archive: ")) << decoded.error;
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        write_file(tmp / "source/big.rb", data);
        make_zip_7z(tmp / "one.zip", tmp / "source", {"big.rb"}, c.switches);
        // Makes sure that the damaged bytes belong to the method named by the case and not to a
        // stored copy.
        ASSERT_EQ(method_of(tmp / "one.zip", "big.rb"), c.method);
        check(tmp / "one.zip");
    }
    SCOPED_TRACE("Zstandard");
    TempDir tmp;
    // Zstandard does not go through 7-Zip here but through a raw archive, then through the same
    // check.
    write_file(tmp / "one.zip", raw_zip({zstd_entry("big.rb", data)}));
    check(tmp / "one.zip");
}

TEST(ZipReader, ChecksDataAgainstTheRecordedSizeAndCrc) {
    const std::string data = compressible_text(300'000, 6);
    struct Case {
        std::string label;
        // Each case starts from a correct entry and spoils one thing, so exactly one error text is
        // the right answer.
        RawEntry entry;
        std::string error;
    };
    std::vector<Case> cases;
    {
        RawEntry e = stored_entry("a.rb", data);
        e.crc32 ^= 1;
        cases.push_back({"Stored, wrong CRC-32", e, "invalid Zip archive: CRC-32 mismatch"});
    }
    {
        RawEntry e = zstd_entry("a.rb", data);
        e.crc32 ^= 1;
        cases.push_back({"Zstandard, wrong CRC-32", e, "invalid Zip archive: CRC-32 mismatch"});
    }
    {
        RawEntry e = deflate_entry("a.rb", data);
        // Flips the highest bit where the other cases flip the lowest, so a comparison that drops
        // part of the 32 bits would be noticed.
        e.crc32 ^= 0x80000000;
        cases.push_back({"Deflate, wrong CRC-32", e, "invalid Zip archive: CRC-32 mismatch"});
    }
    {
        RawEntry e = deflate_entry("a.rb", data);
        // The stream itself is whole and ends properly, one byte before the recorded size. That
        // must be told apart from a stream that breaks off.
        e.size += 1;
        cases.push_back({"Deflate, recorded size too large", e,
                         "invalid Zip archive: Entry data shorter than its recorded size"});
    }
    {
        RawEntry e = zstd_entry("a.rb", data);
        // The decoder still has one byte to give when the recorded size is reached. The extra byte
        // has to be reported as such, not dropped and not turned into a CRC error.
        e.size -= 1;
        cases.push_back({"Zstandard, recorded size too small", e,
                         "invalid Zip archive: Entry data longer than its recorded size"});
    }
    {
        RawEntry e = deflate_entry("a.rb", data);
        // Cut before the archive is built, so the archive around it opens normally and only the
        // decoder notices that its stream lacks an end.
        e.stored.resize(e.stored.size() / 2);
        cases.push_back(
            {"Deflate, data cut short", e, "invalid Zip archive: Compressed data ends early"});
    }
    {
        RawEntry e = zstd_entry("a.rb", data);
        e.stored.resize(e.stored.size() / 2);
        cases.push_back(
            {"Zstandard, data cut short", e, "invalid Zip archive: Compressed data ends early"});
    }
    {
        RawEntry e = deflate_entry("a.rb", data);
        // The first three bits of 0xFF announce a last block of type 3, which Deflate reserves, so
        // the stream is wrong from its first byte.
        e.stored.assign(1000, '\xFF');
        cases.push_back({"Deflate, garbage", e, "invalid Zip archive: Compressed data invalid"});
    }
    {
        RawEntry e = zstd_entry("a.rb", data);
        // Four 0xFF bytes are not the magic number of a Zstandard frame, so decoding fails at the
        // frame's start.
        e.stored.assign(1000, '\xFF');
        cases.push_back({"Zstandard, garbage", e, "invalid Zip archive: Compressed data invalid"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        write_file(tmp / "a.zip", raw_zip({c.entry}));
        OpenFile file(tmp / "a.zip");
        auto archive = zip_reader::Archive::open(file.fd());
        ASSERT_TRUE(archive) << archive.error().text();
        auto entry = archive->open_entry(0);
        ASSERT_TRUE(entry) << entry.error().text();
        EXPECT_EQ(read_all(*entry, 64 * 1024).error, c.error);
    }
}

TEST(ZipReader, RefusesFilesThatAreNoArchive) {
    TempDir tmp;
    const std::string valid = raw_zip({stored_entry("Korva.rb", compressible_text(5000, 7))});
    struct Case {
        std::string label;
        std::function<void(const std::filesystem::path&)> make;
        std::string error;
    };
    // A zip archive is found through the end record at its tail, which is why the first half of a
    // good one counts as no archive. A folder can be opened read-only but not read, so it gives an
    // i/o error and no verdict on the format.
    const std::vector<Case> cases = {
        {"text", [](auto& p) { write_file(p, "just some text, no archive\n"); },
         "invalid Zip archive: Not a zip archive"},
        {"empty file", [](auto& p) { write_file(p, ""); },
         "invalid Zip archive: Not a zip archive"},
        {"first half of an archive",
         [&](auto& p) { write_file(p, valid.substr(0, valid.size() / 2)); },
         "invalid Zip archive: Not a zip archive"},
        {"a folder", [](auto& p) { std::filesystem::create_directories(p); }, "i/o error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The label doubles as the file name, so labels must not contain a slash.
        const auto path = tmp / c.label;
        c.make(path);
        OpenFile file(path);
        // The refusal has to come from `Archive::open`, not from a descriptor that was never
        // valid.
        ASSERT_GE(file.fd(), 0);
        auto archive = zip_reader::Archive::open(file.fd());
        ASSERT_FALSE(archive);
        EXPECT_EQ(archive.error().text(), c.error);
    }
}

TEST(ZipReader, RefusesEntriesItCannotDecode) {
    struct Case {
        std::string label;
        std::function<void(const TempDir&, const std::filesystem::path&)> make;
        std::string error;
    };
    const std::string data = compressible_text(100'000, 8);
    const std::vector<Case> cases = {
        {"Implode",
         [&](const TempDir&, auto& p) {
             RawEntry e = stored_entry("Korva.rb", data);
             // Only the method number is changed; the bytes remain plain stored data. The entry is
             // refused by its number before any data is read.
             e.method = 6;
             write_file(p, raw_zip({e}));
         },
         "unsupported Zip archive: Compression method not supported"},
        {"traditional encryption",
         [&](const TempDir&, auto& p) {
             make_zip(p, {{"Korva.rb", data, ZIP_CM_DEFLATE, std::nullopt, ZIP_EM_TRAD_PKWARE}});
         },
         "unsupported Zip archive: Password required to decrypt file"},
        {"AES encryption",
         [&](const TempDir&, auto& p) {
             make_zip(p, {{"Korva.rb", data, ZIP_CM_DEFLATE, std::nullopt, ZIP_EM_AES_256}});
         },
         "unsupported Zip archive: Password required to decrypt file"},
        {"damaged local header",
         [&](const TempDir&, auto& p) {
             std::string bytes = raw_zip({stored_entry("Korva.rb", data)});
             // Breaks the signature of the first local header. The central directory lies further
             // back and is untouched, so the archive still opens and the fault shows only when the
             // entry does.
             bytes[0] = 'X';
             write_file(p, bytes);
         },
         "invalid Zip archive: Invalid local file header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const auto path = tmp / "a.zip";
        c.make(tmp, path);
        OpenFile file(path);
        auto archive = zip_reader::Archive::open(file.fd());
        ASSERT_TRUE(archive) << archive.error().text();
        auto entry = archive->open_entry(0);
        // The refusal must come from `open_entry`, before a caller has an entry to read from.
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error().text(), c.error);
    }
}

TEST(ZipReader, SeesTheWholeStoredName) {
    // libzip alone would report these names with a space where the NUL is.
    const std::string nul_name("Korva/a\0b.rb", 12);
    // The length of 25 counts the NUL: 7 bytes before it and 17 after. A reader that stopped at
    // the NUL would see the harmless "Korva/x" and miss the part that climbs out of the folder.
    const std::string climbing("Korva/x\0/../../../evil.rb", 25);
    // The directory is located through different records in the two layouts, and the full names
    // have to be found through both.
    for (const bool zip64_end : {false, true}) {
        SCOPED_TRACE(zip64_end ? "ZIP64 end records" : "plain end record");
        TempDir tmp;
        write_file(tmp / "a.zip",
                   raw_zip({stored_entry("Korva.rb", "x"), stored_entry(nul_name, "y"),
                            stored_entry(climbing, "z"), stored_entry("Korva/a b.rb", "w")},
                           zip64_end));
        OpenFile file(tmp / "a.zip");
        auto archive = zip_reader::Archive::open(file.fd());
        ASSERT_TRUE(archive) << archive.error().text();
        ASSERT_EQ(archive->entry_count(), 4u);
        // The last name holds a real space and must stay usable. Entries with a NUL still open and
        // report their full name, but have no safe path.
        const std::vector<std::pair<std::string, bool>> expected = {
            {"Korva.rb", true}, {nul_name, false}, {climbing, false}, {"Korva/a b.rb", true}};
        for (std::uint64_t i = 0; i < 4; ++i) {
            auto entry = archive->open_entry(i);
            ASSERT_TRUE(entry) << entry.error().text();
            EXPECT_EQ(entry->name(), expected[i].first);
            EXPECT_EQ(entry->safe_path().has_value(), expected[i].second) << i;
        }
    }
}

TEST(ZipReader, TakesTheUnicodePathWhereLibzipDoes) {
    // A code page 437 name with an Info-ZIP Unicode Path field: libzip reports the field's name,
    // and the second reading of the central directory must still match it.
    const std::string raw_name = "Korva/\x81.rb";
    const std::string unicode_name = "Korva/ü-unicode.rb";
    std::string field;
    // Appends a number to the field in little-endian order, lowest byte first, as zip stores them.
    auto put = [&field](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            field += static_cast<char>(v >> (8 * i) & 0xFF);
        }
    };
    put(0x7075, 2);
    // The length covers what follows it: 1 byte of version, 4 of CRC-32 and the name. The name
    // takes 19 bytes in UTF-8, as "ü" needs two, so the value is 24.
    put(5 + unicode_name.size(), 2);
    put(1, 1);
    // The CRC is that of the name in the header and ties the field to it. libzip ignores the field
    // when the two do not match, and the test would then see the raw name.
    put(crc32_z(0, reinterpret_cast<const Bytef*>(raw_name.data()), raw_name.size()), 4);
    field += unicode_name;
    RawEntry entry = stored_entry(raw_name, "x");
    // The field goes into the central directory, where libzip looks for names.
    entry.central_extra = field;
    for (const bool zip64_end : {false, true}) {
        TempDir tmp;
        write_file(tmp / "a.zip", raw_zip({stored_entry("Korva.rb", "x"), entry}, zip64_end));
        OpenFile file(tmp / "a.zip");
        auto archive = zip_reader::Archive::open(file.fd());
        ASSERT_TRUE(archive) << archive.error().text();
        auto opened = archive->open_entry(1);
        ASSERT_TRUE(opened) << opened.error().text();
        EXPECT_EQ(opened->name(), unicode_name);
        // Reading the data as well shows that the index leads to the right entry and not just to
        // the right name.
        EXPECT_EQ(read_all(*opened, 100).data, "x");
    }
}

TEST(ZipReader, KeepsNamesAsStored) {
    TempDir tmp;
    RawEntry cp437 = stored_entry("Korva/\x81.rb", "x");  // no UTF-8 flag: code page 437
    RawEntry utf8 = stored_entry("Korva/插件.rb", "x");
    // Bit 11 of the flags marks the name as UTF-8. `cp437` lacks it, so its byte 0x81 is read as
    // code page 437 and comes out as "ü".
    utf8.flags = 0x0800;
    write_file(tmp / "a.zip",
               raw_zip({stored_entry("Korva\\main.rb", "x"), stored_entry("Korva\\", ""),
                        stored_entry("Korva/", ""), cp437, utf8}));
    OpenFile file(tmp / "a.zip");
    auto archive = zip_reader::Archive::open(file.fd());
    ASSERT_TRUE(archive) << archive.error().text();
    // Backslashes must come back unchanged, both inside a name and at its end, where one marks a
    // folder just as a slash does. "Korva\\" and "Korva/" therefore stay two separate entries.
    const std::vector<std::pair<std::string, bool>> expected = {{"Korva\\main.rb", false},
                                                                {"Korva\\", true},
                                                                {"Korva/", true},
                                                                {"Korva/ü.rb", false},
                                                                {"Korva/插件.rb", false}};
    ASSERT_EQ(archive->entry_count(), expected.size());
    for (std::uint64_t i = 0; i < expected.size(); ++i) {
        auto entry = archive->open_entry(i);
        ASSERT_TRUE(entry) << entry.error().text();
        EXPECT_EQ(entry->name(), expected[i].first);
        EXPECT_EQ(entry->is_folder(), expected[i].second) << entry->name();
    }
}
