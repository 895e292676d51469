// Our own decoders (Deflate64, PPMd) against archives made by 7-Zip, on inputs that take their
// hard paths, whole and damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "base/files.hpp"
#include "install/install.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_maker.hpp"
#include "words/archive_fault.hpp"
#include "zip/archive.hpp"
#include "zip/internal/decoder.hpp"

using namespace testing_support;

namespace {

struct Inputs {
    std::map<std::string, std::string> files;
};

// Runs, text, noise, repeats further apart than Deflate's 32 KiB, and more than any one window or
// model memory holds.
const std::map<std::string, std::string>& hard_inputs() {
    // Built once, on the first call, and then shared by the tests through the returned reference,
    // so nobody may change it. The last argument of each generator call differs, which keeps the
    // pieces from repeating one another.
    static const std::map<std::string, std::string> files = [] {
        std::map<std::string, std::string> f;
        f["empty.rb"] = "";
        f["one.rb"] = "x";
        f["run.bin"] = std::string(1'000'000, 'a') + std::string(70'000, 'b') + "c";
        f["text.rb"] = compressible_text(1'500'000, 21);
        f["noise.bin"] = random_bytes(400'000, 22);
        std::string far;
        const std::string block = random_bytes(60'000, 23);
        // Each round appends the same 60,000-byte block and then a filler that grows by 1,500
        // bytes, so neighbouring copies start 61,000, 62,500, 64,000, 65,500 and 67,000 bytes
        // apart. The first four distances fit Deflate64's 64 KiB window (65,536) and the last does
        // not.
        for (int i = 0; i < 6; ++i) {
            far += block;
            // Must come before the filler is added, as the index counts back from the end of the
            // fresh copy: its last byte for i = 0, 485 bytes before that for i = 5. The changed
            // byte breaks what would otherwise be one long match.
            far[far.size() - 1 - i * 97] ^= 0x55;  // a small change each time
            far += random_bytes(1'000 + i * 1'500, 24 + i);
        }
        f["far.bin"] = far;
        f["mixed.bin"] = compressible_text(100'000, 31) + random_bytes(50'000, 32) +
                         std::string(50'000, '\0') + compressible_text(100'000, 33);
        return f;
    }();
    return files;
}

// A file opened read-only for the length of a test.
struct OpenFile : files::UniqueFd {
    // The descriptor goes straight into the base, which holds it for as long as the object lives.
    // A failed open gives -1 and is not reported here.
    explicit OpenFile(const std::filesystem::path& path)
        : UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    int fd() const { return get(); }
};

// Every entry's data by name; `error` is the first error met.
struct Read {
    std::map<std::string, std::string> data;
    std::string error;
};

// Reads the entries in archive order and stops at the first error of any stage: opening the
// archive, opening an entry or reading it. What was decoded until then stays in `data`, so callers
// have to look at `error` as well. `chunk` is the most one read can return and must leave room for
// at least one byte, since a count of zero is taken as the end.
Read read_archive(const std::filesystem::path& path, std::size_t chunk) {
    Read out;
    OpenFile file(path);
    auto archive = zip_reader::Archive::open(file.fd());
    if (!archive) {
        out.error = archive.error().text();
        return out;
    }
    std::vector<std::byte> buffer(chunk);
    for (std::uint64_t i = 0; i < archive->entry_count(); ++i) {
        auto entry = archive->open_entry(i);
        if (!entry) {
            out.error = entry.error().text();
            return out;
        }
        // Creates the key before the first read, so an empty entry such as "empty.rb" still
        // appears in the result. Two entries of one name would run together in one string.
        std::string& data = out.data[entry->name()];
        while (true) {
            auto got = entry->read(buffer);
            if (!got) {
                out.error = got.error().text();
                return out;
            }
            if (*got == 0) {
                break;
            }
            data.append(reinterpret_cast<const char*>(buffer.data()), *got);
        }
    }
    return out;
}

// The method number and the stored bytes of the first entry, from its local header.
struct StoredEntry {
    std::uint16_t method;
    std::uint32_t crc32;
    std::string stored;
    std::size_t data_offset;
};

// Works from the fixed 30-byte local header, which is followed by the name and the extra field. It
// relies on the header itself holding the CRC-32 and the compressed size, and on the first entry
// starting at offset 0. With the name "a.bin" and no extra field the data starts at 30 + 5 + 0 =
// 35.
StoredEntry first_entry(const std::string& zip) {
    auto le = [&](std::size_t at, int n) {
        std::uint64_t v = 0;
        // Zip numbers are little-endian, so the highest byte is taken first: 62 00 gives 0x62,
        // method 98. The cast keeps bytes from 0x80 up from being sign-extended into the higher
        // bits.
        for (int i = n - 1; i >= 0; --i) {
            v = v << 8 | static_cast<unsigned char>(zip[at + i]);
        }
        return v;
    };
    const std::size_t data = 30 + le(26, 2) + le(28, 2);
    return {static_cast<std::uint16_t>(le(8, 2)), static_cast<std::uint32_t>(le(14, 4)),
            zip.substr(data, le(18, 4)), data};
}

// Feeds the codec `in_piece` bytes at a time, with `out_piece` bytes of room.
std::string decode_in_pieces(const StoredEntry& e, std::uint64_t size, std::size_t in_piece,
                             std::size_t out_piece, std::string& error) {
    auto codec = zip_reader::codec_for(e.method)({e.method, size, e.crc32});
    if (!codec) {
        error = codec.error().text();
        return "";
    }
    std::string out;
    std::vector<std::byte> room(out_piece);
    std::size_t at = 0;
    // Ends after three steps in a row that neither take input nor give output, so a decoder that
    // hangs fails the test instead of looping for ever. Any progress sets the count back to 0.
    for (int stalls = 0; stalls < 3;) {
        // Input the codec left over is offered again, because `at` moves only by what was
        // consumed. Once everything is taken, n is 0 and the codec is called with an empty span to
        // hand out what it still holds.
        const std::size_t n = std::min(in_piece, e.stored.size() - at);
        const std::span<const std::byte> in(
            reinterpret_cast<const std::byte*>(e.stored.data()) + at, n);
        // The last argument tells the codec that nothing follows this piece. It turns true as soon
        // as the piece reaches the end of the stored data and stays true from then on.
        auto step = (*codec)->step(in, room, at + n == e.stored.size());
        if (!step) {
            error = step.error().text();
            return out;
        }
        // Checked before the counts are used: too large a `consumed` would make the subtraction
        // above wrap round, and too large a `produced` would read past the buffer.
        if (step->consumed > n || step->produced > room.size()) {
            error = "step out of bounds";
            return out;
        }
        at += step->consumed;
        out.append(reinterpret_cast<const char*>(room.data()), step->produced);
        // Looked at only after the append, since the step that finishes may also have produced
        // data.
        if (step->finished) {
            return out;
        }
        stalls = step->consumed == 0 && step->produced == 0 ? stalls + 1 : 0;
    }
    error = "stalled";
    return out;
}

// The 7-Zip switches of each of our decoders' methods.
struct Method {
    std::string switches;
    std::uint16_t number;
};

// The order matters: DecodeSevenZipArchivesByteForByte picks its read size by even or odd index,
// so each of the two formats is read both in small and in large pieces. In the PPMd switches, o is
// the model's order and mem its memory.
const std::vector<Method> methods = {
    {"Deflate64", 9},        {"Deflate64 -mx=1", 9},   {"PPMd", 98},
    {"PPMd:o=2:mem=1m", 98}, {"PPMd:o=8:mem=16m", 98}, {"PPMd:o=16", 98},
};

// Uses fixed names inside `tmp`, so a test that needs a second archive needs a second TempDir. The
// returned path is good only while `tmp` lives.
std::filesystem::path make_archive(const TempDir& tmp, const std::string& switches,
                                   const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& [name, data] : files) {
        write_file(tmp / "src" / name, data);
        names.push_back(name);
    }
    const auto path = tmp / "a.zip";
    make_zip_7z(path, tmp / "src", names, switches);
    return path;
}

}  // namespace

TEST(ZipCodecs, DecodeSevenZipArchivesByteForByte) {
    for (std::size_t i = 0; i < methods.size(); ++i) {
        const Method& m = methods[i];
        SCOPED_TRACE(m.switches);
        TempDir tmp;
        const auto path = make_archive(tmp, m.switches, hard_inputs());
        // Small reads keep output pending inside the decoder between calls; big ones drain it.
        const std::size_t chunk = i % 2 == 0 ? 4093 : 1 << 20;
        const Read r = read_archive(path, chunk);
        EXPECT_EQ(r.error, "") << chunk;
        // `contains` comes first so that a missing entry fails the check instead of throwing from
        // `at`. Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of data.
        for (const auto& [name, data] : hard_inputs()) {
            EXPECT_TRUE(r.data.contains(name) && r.data.at(name) == data)
                << name << " chunk " << chunk;
        }
    }
}

TEST(ZipCodecs, DecodeOneByteAtATime) {
    const std::string data = hard_inputs().at("mixed.bin").substr(0, 120'000);
    for (const std::string switches : {"Deflate64", "PPMd"}) {
        SCOPED_TRACE(switches);
        TempDir tmp;
        // With room for a single byte per read, the decoder has to stop and resume at every
        // position of the output, in the middle of matches too.
        const Read r = read_archive(make_archive(tmp, switches, {{"a.bin", data}}), 1);
        EXPECT_EQ(r.error, "");
        EXPECT_TRUE(r.data.contains("a.bin") && r.data.at("a.bin") == data);
    }
}

TEST(ZipCodecs, StreamThroughAnyInputAndOutputPieces) {
    const std::string data =
        hard_inputs().at("mixed.bin").substr(0, 200'000) + hard_inputs().at("far.bin");
    for (const Method& m : methods) {
        SCOPED_TRACE(m.switches);
        TempDir tmp;
        const auto path = make_archive(tmp, m.switches, {{"a.bin", data}});
        const StoredEntry e = first_entry(read_file(path));
        // Everything after this picks the codec by the number in the header, so it first has to be
        // the method the case is about.
        ASSERT_EQ(e.method, m.number);
        // The pairs starve the input, cut both sides at odd places, starve the output and, last,
        // use pieces of ordinary size. The result must not depend on where the cuts fall.
        for (const auto& [in_piece, out_piece] : {std::pair<std::size_t, std::size_t>{1, 1 << 20},
                                                  {3, 7},
                                                  {1 << 20, 1},
                                                  {1000, 65536}}) {
            std::string error;
            const std::string out = decode_in_pieces(e, data.size(), in_piece, out_piece, error);
            EXPECT_EQ(error, "") << in_piece << "/" << out_piece;
            EXPECT_TRUE(out == data) << in_piece << "/" << out_piece << ": " << out.size();
        }
    }
}

TEST(ZipCodecs, DamagedDataFailsTheReadAndNeverCrashes) {
    const std::string data = hard_inputs().at("mixed.bin").substr(0, 150'000);
    for (const Method& m : methods) {
        SCOPED_TRACE(m.switches);
        TempDir tmp;
        const auto path = make_archive(tmp, m.switches, {{"a.bin", data}});
        const std::string zip = read_file(path);
        const StoredEntry e = first_entry(zip);
        // Keeps the positions below distinct and inside the data: at 101 bytes they would be 2, 5,
        // 33, 50 and 90.
        ASSERT_GT(e.stored.size(), 100u);
        // Past the method's header (PPMd's memory size may change without effect on small data)
        // and before the last bytes (a range coder's flush and Deflate's padding may carry
        // nothing the data needs).
        for (const std::size_t at : {std::size_t{2}, std::size_t{5}, e.stored.size() / 3,
                                     e.stored.size() / 2, e.stored.size() * 9 / 10}) {
            // Flips the lowest bit, the highest bit and then all eight. None of the masks is zero,
            // so the byte does change.
            for (const char flip : {'\x01', '\x80', '\xFF'}) {
                std::string damaged = zip;
                damaged[e.data_offset + at] ^= flip;
                write_file(tmp / "bad.zip", damaged);
                const Read r = read_archive(tmp / "bad.zip", 65536);
                // Only the start of the text is compared, because which fault is met first depends
                // on where the damaged byte leads the decoder. An empty error, meaning the damage
                // went unnoticed, fails here.
                EXPECT_TRUE(r.error.starts_with("invalid Zip archive: ") ||
                            r.error.starts_with("unsupported Zip archive: "))
                    << "byte " << at << " ^ " << int(flip) << ": '" << r.error << "'";
            }
        }
        std::string error;
        // Goes to the codec directly, without the archive around it. Any error will do, "stalled"
        // included; what must not happen is that half the data passes as a finished stream.
        StoredEntry cut = e;
        cut.stored.resize(cut.stored.size() / 2);
        decode_in_pieces(cut, data.size(), 4096, 4096, error);
        EXPECT_NE(error, "");
    }
}

TEST(ZipCodecs, InstallReportsADamagedEntryAsAFailedWrite) {
    for (const Method& m : methods) {
        SCOPED_TRACE(m.switches);
        TempDir tmp;
        const auto path =
            make_archive(tmp, m.switches, {{"Korva.rb", compressible_text(300'000, 41)}});
        std::string zip = read_file(path);
        const StoredEntry e = first_entry(zip);
        zip[e.data_offset + e.stored.size() / 2] ^= 0x20;
        write_file(tmp / "korva.rbz", zip);
        const auto outcome = install::install_rbz(tmp / "korva.rbz", tmp / "Plugins", std::nullopt);
        ASSERT_FALSE(outcome);
        // The data is damaged, not unsupported: one of the faults of damaged entry data.
        const std::string lead = "写入 " + (tmp / "Plugins/Korva.rb").string() + " 失败：";
        ASSERT_TRUE(outcome.error().starts_with(lead)) << outcome.error();
        using words::ArchiveFault;
        const std::vector<ArchiveFault> damaged = {
            ArchiveFault::crc_mismatch,
            ArchiveFault::compressed_data_invalid,
            ArchiveFault::compressed_data_ends_early,
            ArchiveFault::data_longer,
            ArchiveFault::data_shorter,
            ArchiveFault::lzma_properties_invalid,
            ArchiveFault::ppmd_parameters_invalid,
        };
        // The rest of the message has to equal one fault's text exactly. The assertion on `lead`
        // above makes sure there is such a rest to cut out.
        const std::string said = outcome.error().substr(lead.size());
        EXPECT_TRUE(std::ranges::any_of(damaged, [&](ArchiveFault f) {
            return said == words::archive_fault_text(f);
        })) << outcome.error();
    }
}

TEST(ZipCodecs, PpmdParametersOutsideWhatTheFormatAllowsAreRefused) {
    TempDir tmp;
    const std::string data = compressible_text(20'000, 51);
    const auto path = make_archive(tmp, "PPMd:o=6:mem=2m", {{"a.rb", data}});
    const std::string zip = read_file(path);
    const StoredEntry e = first_entry(zip);
    ASSERT_EQ(e.method, 98);
    struct Case {
        std::string label;
        // The order less one is in the low 4 bits, the memory in MiB less one in the next 8, the
        // restoration method in the top 4. Order 6 with 2 MiB is 5 | 1 << 4 = 0x15; 128 MiB is
        // 0x7F in the middle field.
        unsigned parameters;
        std::string error;
    };
    const unsigned memory = 1 << 4;  // 2 MiB
    const std::vector<Case> cases = {
        {"as made", 5 | memory, ""},
        {"more memory than the encoder had, up to the decoders' 128 MiB", 5 | 0x7F << 4, ""},
        {"129 MiB", 5 | 0x80 << 4,
         "unsupported Zip archive: Compressed data needs too much memory"},
        {"256 MiB", 5 | 0xFF << 4,
         "unsupported Zip archive: Compressed data needs too much memory"},
        {"order 1", 0 | memory, "invalid Zip archive: PPMd parameters invalid"},
        {"restoration by cut-off", 5 | memory | 1 << 12, ""},
        {"restoration by freezing", 5 | memory | 2 << 12,
         "unsupported Zip archive: PPMd restoration method not supported"},
        {"restoration method 3", 5 | memory | 3 << 12,
         "invalid Zip archive: PPMd parameters invalid"},
        {"restoration method 15", 5 | memory | 15u << 12,
         "invalid Zip archive: PPMd parameters invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string changed = zip;
        // The two bytes open the entry's data, low byte first: 0x1015 is written as 15 10. The
        // compressed data after them stays as 7-Zip made it, so the accepted cases must still give
        // the same text.
        changed[e.data_offset] = static_cast<char>(c.parameters & 0xFF);
        changed[e.data_offset + 1] = static_cast<char>(c.parameters >> 8);
        write_file(tmp / "b.zip", changed);
        const Read r = read_archive(tmp / "b.zip", 65536);
        EXPECT_EQ(r.error, c.error);
        if (c.error.empty()) {
            EXPECT_TRUE(r.data.at("a.rb") == data);
        }
    }
}
