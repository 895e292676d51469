// Decoders reserve only the memory the entry's data needs, whatever its header declares.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; GCC installs no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "zip/archive.hpp"
#include "zip/internal/decoder.hpp"

using namespace testing_support;

namespace {

std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

void put(std::string& s, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
    }
}

struct Outcome {
    std::string data;
    std::string error;
    std::size_t heap_growth = 0;  // while the decoder was set up, over what was in use before
};

// Reads the archive's only entry, measuring the heap once its decoder exists.
Outcome read_only_entry(const std::filesystem::path& path) {
    Outcome out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    auto archive = zip_reader::Archive::open(fd);
    if (!archive) {
        out.error = archive.error().text();
        ::close(fd);
        return out;
    }
    auto entry = archive->open_entry(0);
    out.data.reserve(1 << 20);  // so that the copy of the data does not count
    const std::size_t before = heap_in_use();
    std::vector<std::byte> buffer(4096);
    while (entry) {
        auto got = entry->read(buffer);
        out.heap_growth =
            std::max(out.heap_growth, heap_in_use() - std::min(heap_in_use(), before));
        if (!got) {
            out.error = got.error().text();
            break;
        }
        if (*got == 0) {
            break;
        }
        out.data.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    if (!entry) {
        out.error = entry.error().text();
    }
    ::close(fd);
    return out;
}

std::size_t data_offset(const std::string& zip) {
    auto le2 = [&](std::size_t at) {
        return static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8;
    };
    return 30 + le2(26) + le2(28);
}

constexpr std::size_t mib = 1024 * 1024;

}  // namespace

TEST(ZipMemory, LzmaDictionaryIsClampedToTheEntrySize) {
    TempDir tmp;
    const std::string data = compressible_text(3'000, 1);
    write_file(tmp / "src/Korva.rb", data);
    make_zip_7z(tmp / "a.zip", tmp / "src", {"Korva.rb"}, "LZMA");
    std::string zip = read_file(tmp / "a.zip");
    ASSERT_EQ(zip[8], 14);  // LZMA
    // After the 4-byte method header: lc/lp/pb, then the dictionary size.
    put(zip, data_offset(zip) + 5, 0xFFFFFFFF, 4);
    write_file(tmp / "a.zip", zip);
    const Outcome o = read_only_entry(tmp / "a.zip");
    EXPECT_EQ(o.error, "");
    EXPECT_TRUE(o.data == data);
    EXPECT_LT(o.heap_growth, 8 * mib);
}

TEST(ZipMemory, XzAboveTheMemoryLimitIsRefused) {
    const std::string data = compressible_text(10'000, 3);
    std::string xz(lzma_stream_buffer_bound(data.size()), '\0');
    std::size_t size = 0;
    ASSERT_EQ(lzma_easy_buffer_encode(
                  1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                  data.size(), reinterpret_cast<std::uint8_t*>(xz.data()), &size, xz.size()),
              LZMA_OK);
    xz.resize(size);
    // The block header after the 12-byte stream header: size, flags, the sizes the flags
    // announce, then the LZMA2 filter (id 0x21, one property byte: the dictionary size) and a
    // CRC-32 of the header.
    const std::size_t header = 12;
    const std::size_t header_size = (static_cast<unsigned char>(xz[header]) + 1) * 4;
    const auto flags = static_cast<unsigned char>(xz[header + 1]);
    std::size_t at = header + 2;
    for (const unsigned present : {0x40u, 0x80u}) {
        if ((flags & present) != 0) {
            while ((xz[at++] & 0x80) != 0) {
            }
        }
    }
    ASSERT_EQ(xz.substr(at, 2), std::string("\x21\x01", 2));
    struct Case {
        std::uint8_t dictionary;  // LZMA2's encoding: 40 is 4 GiB - 1, 32 is 256 MiB, 22 is 4 MiB
        std::string error;
    };
    for (const Case& c :
         {Case{40, "unsupported Zip archive: Compressed data needs too much memory"},
          Case{32, "unsupported Zip archive: Compressed data needs too much memory"},
          Case{22, ""}}) {
        SCOPED_TRACE(int(c.dictionary));
        std::string patched = xz;
        patched[at + 2] = static_cast<char>(c.dictionary);
        put(patched, header + header_size - 4,
            crc32_z(0, reinterpret_cast<const Bytef*>(patched.data() + header), header_size - 4),
            4);
        RawEntry e = stored_entry("Korva.rb", data);
        e.method = 95;
        e.stored = patched;
        TempDir tmp;
        write_file(tmp / "a.zip", raw_zip({e}));
        const Outcome o = read_only_entry(tmp / "a.zip");
        EXPECT_EQ(o.error, c.error);
        EXPECT_TRUE(o.data == (c.error.empty() ? data : ""));
        EXPECT_LT(o.heap_growth, 16 * mib);
    }
}

TEST(ZipMemory, PpmdUsesItsDeclaredModelSizeAndNoMore) {
    for (const unsigned megabytes : {1u, 16u}) {
        SCOPED_TRACE(megabytes);
        TempDir tmp;
        const std::string data = compressible_text(400'000, 4) + random_bytes(200'000, 5);
        write_file(tmp / "src/a.bin", data);
        make_zip_7z(tmp / "a.zip", tmp / "src", {"a.bin"},
                    "PPMd:o=8:mem=" + std::to_string(megabytes) + "m");
        const std::string zip = read_file(tmp / "a.zip");
        ASSERT_EQ(zip[8], 98);
        const Outcome o = read_only_entry(tmp / "a.zip");
        EXPECT_EQ(o.error, "");
        EXPECT_TRUE(o.data == data);
        EXPECT_GE(o.heap_growth, megabytes * mib);
        EXPECT_LE(o.heap_growth, megabytes * mib + mib);
    }
}

// What an entry counts against the extraction's decoder budget before any of its data is read:
// a window or dictionary bounded by the entry's size, except xz's dictionary and PPMd's model,
// whose sizes only the data's first bytes name.
TEST(ZipMemory, EachMethodCountsItsMostMemoryBeforeDecoding) {
    const std::uint64_t fixed = 4 * mib;
    const std::uint64_t cap = zip_reader::decoder_memory_cap;
    const struct {
        std::uint16_t method;
        std::uint64_t size;
        std::uint64_t counted;
    } cases[] = {
        {0, 1 * mib, fixed},     {8, 1 * mib, fixed},          {14, 1000, fixed + 1000},
        {95, 1000, fixed + cap}, {93, 500 * mib, fixed + cap}, {98, 1000, fixed + cap},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zip_reader::decoding_memory({c.method, c.size, 0}), c.counted) << c.method;
    }
}

TEST(ZipMemory, LzmaDictionaryAboveTheCapIsRefusedBeforeDecoding) {
    // The dictionary the decoder would reserve is the smaller of the declared one and the entry's
    // size; only that counts against the cap. The data after the header is never reached when
    // the dictionary is refused.
    struct Case {
        std::uint32_t dictionary;
        std::uint64_t size;
        bool refused;
    };
    for (const Case& c : {Case{0xFFFFFFFF, 0xFFFFFF00, true}, Case{0xFFFFFFFF, 129 * mib, true},
                          Case{129 * mib, 0xFFFFFF00, true}, Case{128 * mib, 0xFFFFFF00, false},
                          Case{1 * mib, 0xFFFFFF00, false}}) {
        SCOPED_TRACE(std::to_string(c.dictionary) + " " + std::to_string(c.size));
        std::string stored("\x09\x14\x05\x00\x5d", 5);  // version, properties size, lc/lp/pb
        stored.resize(9);
        put(stored, 5, c.dictionary, 4);
        stored += std::string(64, '\0');
        RawEntry e = stored_entry("Korva.rb", "");
        e.method = 14;
        e.size = c.size;
        e.stored = stored;
        TempDir tmp;
        write_file(tmp / "a.zip", raw_zip({e}));
        const Outcome o = read_only_entry(tmp / "a.zip");
        if (c.refused) {
            EXPECT_EQ(o.error, "unsupported Zip archive: Compressed data needs too much memory");
            EXPECT_LT(o.heap_growth, 8 * mib);
        } else {
            EXPECT_NE(o.error, "unsupported Zip archive: Compressed data needs too much memory");
            EXPECT_NE(o.error, "");
        }
    }
}
