/*
 * Builds ZIP archives in three ways: with libzip, with the 7zz command and byte by byte. The first
 * two write a file and report failures to Google Test. raw_zip returns the archive as a string and
 * copies the fields of each RawEntry without checking that they agree, so a caller can take an
 * entry from stored_entry or zstd_entry and change single fields first. The content generators are
 * seeded, so the same arguments give the same bytes.
 */
#include "support/zip_maker.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zip.h>
#include <zlib.h>
#include <zstd.h>

#include <random>

namespace testing_support {
namespace {

// Appends the lowest bytes of value, least significant first, as ZIP stores numbers: 0x04034b50 in
// 4 bytes becomes 50 4B 03 04. Higher bytes are dropped.
void put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

std::uint32_t crc_of(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

// Quotes for the shell. A single quote cannot stand inside single quotes, so the text is closed,
// an escaped quote added and the text reopened: it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

}  // namespace

// A failed ASSERT returns from this function only, so the calling test goes on unless it checks
// for fatal failures.
void make_zip(const std::filesystem::path& archive, const std::vector<ZipItem>& items) {
    int error = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr) << "libzip cannot create " << archive << ": " << error;
    for (const ZipItem& item : items) {
        zip_int64_t index;
        if (item.name.ends_with('/')) {
            index = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The source refers to the item's bytes without copying them, and libzip reads them in
            // zip_close, so items must stay unchanged until then.
            zip_source_t* data = zip_source_buffer(za, item.data.data(), item.data.size(), 0);
            ASSERT_NE(data, nullptr);
            index = zip_file_add(za, item.name.c_str(), data, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                // libzip takes over the source only when adding succeeds.
                zip_source_free(data);
            }
        }
        ASSERT_GE(index, 0) << item.name << ": " << zip_strerror(za);
        const auto i = static_cast<zip_uint64_t>(index);
        ASSERT_EQ(zip_set_file_compression(za, i, item.method, 0), 0) << zip_strerror(za);
        if (item.unix_mode) {
            // The Unix mode belongs in the upper 16 bits of the attributes: 0100755 becomes
            // 0x81ED0000.
            ASSERT_EQ(
                zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, *item.unix_mode << 16),
                0);
        }
        if (item.encryption != 0) {
            ASSERT_EQ(zip_file_set_encryption(za, i, item.encryption, "secret"), 0)
                << zip_strerror(za);
        }
    }
    // The archive is written here, so trouble with reading, compressing or storing an entry can
    // show up only now.
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

// The command changes to folder first, so names are stored relative to it; for the same reason a
// relative archive path would be taken from there.
void make_zip_7z(const std::filesystem::path& archive, const std::filesystem::path& folder,
                 const std::vector<std::string>& names, const std::string& method) {
    std::string command = "cd " + quoted(folder.string()) + " && 7zz a -tzip -mm=" + method + " " +
                          quoted(archive.string());
    for (const std::string& name : names) {
        command += " " + quoted(name);
    }
    command += " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

RawEntry stored_entry(std::string name, std::string data) {
    RawEntry e;
    e.name = std::move(name);
    e.crc32 = crc_of(data);
    e.size = data.size();
    // Moved last, because the checksum and the size still need the data.
    e.stored = std::move(data);
    return e;
}

RawEntry zstd_entry(std::string name, const std::string& data) {
    RawEntry e;
    e.name = std::move(name);
    e.method = 93;
    e.crc32 = crc_of(data);
    e.size = data.size();
    e.stored.resize(ZSTD_compressBound(data.size()));
    const std::size_t n =
        ZSTD_compress(e.stored.data(), e.stored.size(), data.data(), data.size(), 3);
    // EXPECT rather than ASSERT, which can only be used in functions that return nothing.
    EXPECT_FALSE(ZSTD_isError(n));
    e.stored.resize(ZSTD_isError(n) ? 0 : n);
    return e;
}

std::string raw_zip(const std::vector<RawEntry>& entries, bool zip64_end) {
    std::string out;
    std::string directory;
    for (const RawEntry& e : entries) {
        // Taken before the local header is written, since the central directory has to point at
        // the header's first byte.
        const std::uint64_t offset = out.size();
        put(out, 0x04034b50, 4);
        put(out, 63, 2);  // version needed
        put(out, e.flags, 2);
        put(out, e.method, 2);
        put(out, 0, 4);  // time and date
        put(out, e.crc32, 4);
        put(out, e.stored.size(), 4);
        put(out, e.size, 4);
        put(out, e.name.size(), 2);
        put(out, 0, 2);
        out += e.name;
        out += e.stored;
        out += e.trailer;

        put(directory, 0x02014b50, 4);
        // The high byte names the system that gives the external attributes their meaning, the low
        // byte the format version, 63 for 6.3: system 3 (Unix) gives 0x033F.
        put(directory, static_cast<std::uint16_t>(e.system) << 8 | 63, 2);
        put(directory, 63, 2);
        put(directory, e.flags, 2);
        put(directory, e.method, 2);
        put(directory, 0, 4);
        put(directory, e.crc32, 4);
        put(directory, e.stored.size(), 4);
        put(directory, e.size, 4);
        put(directory, e.name.size(), 2);
        // The ZIP64 field takes 12 bytes: 2 for its id, 2 for its length and 8 for the offset.
        put(directory, (zip64_end ? 12 : 0) + e.central_extra.size(), 2);
        put(directory, 0, 2);  // comment
        put(directory, 0, 2);  // disk
        put(directory, 0, 2);  // internal attributes
        put(directory, e.external_attributes, 4);
        // All bits set tells a reader to take the offset from the ZIP64 field.
        put(directory, zip64_end ? 0xFFFFFFFF : offset, 4);
        directory += e.name;
        if (zip64_end) {
            // The local header offset moves into a ZIP64 extended information field.
            put(directory, 0x0001, 2);
            put(directory, 8, 2);
            put(directory, offset, 8);
        }
        directory += e.central_extra;
    }
    const std::uint64_t directory_offset = out.size();
    out += directory;
    if (zip64_end) {
        const std::uint64_t end64_offset = out.size();
        put(out, 0x06064b50, 4);
        // Counts what follows this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
        put(out, 44, 8);  // size of the rest of the record
        put(out, 63, 2);
        put(out, 63, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, entries.size(), 8);
        put(out, entries.size(), 8);
        put(out, directory.size(), 8);
        put(out, directory_offset, 8);
        // The locator has to stand directly before the ordinary end record, where readers look for
        // it; it holds the position of the ZIP64 record.
        put(out, 0x07064b50, 4);
        put(out, 0, 4);
        put(out, end64_offset, 8);
        put(out, 1, 4);
    }
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    // With ZIP64 the counts, size and offset here are filled with ones, which sends readers to the
    // ZIP64 record.
    put(out, zip64_end ? 0xFFFF : entries.size(), 2);
    put(out, zip64_end ? 0xFFFF : entries.size(), 2);
    put(out, zip64_end ? 0xFFFFFFFF : directory.size(), 4);
    put(out, zip64_end ? 0xFFFFFFFF : directory_offset, 4);
    put(out, 0, 2);
    return out;
}

std::string compressible_text(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    static const char* const words[] = {"module",   "Korva",  "def",      "end",
                                        "require",  "plugin", "SketchUp", "model",
                                        "entities", "face",   "edge",     "\n"};
    std::string out;
    out.reserve(size + 16);
    while (out.size() < size) {
        out += words[random() % std::size(words)];
        out += ' ';
    }
    // Cuts off what the last word added beyond size, so the text may end inside a word.
    out.resize(size);
    return out;
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        c = static_cast<char>(random() & 0xFF);
    }
    return out;
}

// Each part uses its index as the seed, so contents are repeatable. With files = 2 the archive has
// three entries: Korva.rb, part0.rb and part1.rb.
std::string many_files_package(int files, const std::string& entry_file) {
    std::vector<RawEntry> entries = {stored_entry("Korva.rb", entry_file)};
    for (int i = 0; i < files; ++i) {
        entries.push_back(stored_entry("Korva/lib/part" + std::to_string(i) + ".rb",
                                       compressible_text(1'000, static_cast<unsigned>(i))));
    }
    return raw_zip(entries);
}

}  // namespace testing_support
