// Decodes every Deflate entry of a package, or checksums every entry's data, with one library, so
// that bench/run.sh can time the candidates against each other with hyperfine:
//
//   korva-bench-codec inflate-zlib|inflate-isal|inflate-libdeflate|crc-zlib|crc-isal PACKAGE
//   [ROUNDS]
//
// The package is read whole first (both libraries see the same bytes in memory). Streaming
// decoders write through a 256 KiB buffer as the extraction does; libdeflate, which only decodes
// whole buffers, gets one of the entry's size. Prints a sum of the output so no work is skipped.
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Member {
    std::uint16_t method;
    const unsigned char* data;
    std::size_t stored;
    std::size_t size;
};

std::uint32_t le(const unsigned char* p, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

// The members in file order, walked through their local headers (no data descriptors).
std::vector<Member> members(const std::string& zip) {
    std::vector<Member> out;
    const auto* p = reinterpret_cast<const unsigned char*>(zip.data());
    std::size_t at = 0;
    while (at + 30 <= zip.size() && le(p + at, 4) == 0x04034b50) {
        const std::size_t stored = le(p + at + 18, 4);
        const std::size_t header = 30 + le(p + at + 26, 2) + le(p + at + 28, 2);
        out.push_back({static_cast<std::uint16_t>(le(p + at + 8, 2)), p + at + header, stored,
                       le(p + at + 22, 4)});
        at += header + stored;
    }
    return out;
}

constexpr std::size_t kOut = 256 * 1024;

std::uint64_t inflate_zlib(const Member& m, std::vector<unsigned char>& out) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = const_cast<Bytef*>(m.data);
    z.avail_in = static_cast<uInt>(m.stored);
    std::uint64_t sum = 0;
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = out.data();
        z.avail_out = kOut;
        rc = inflate(&z, Z_NO_FLUSH);
        sum += kOut - z.avail_out;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END ? sum : 0;
}

std::uint64_t inflate_isal(const Member& m, std::vector<unsigned char>& out, inflate_state& s) {
    isal_inflate_init(&s);
    s.next_in = const_cast<std::uint8_t*>(m.data);
    s.avail_in = static_cast<std::uint32_t>(m.stored);
    std::uint64_t sum = 0;
    while (s.block_state != ISAL_BLOCK_FINISH) {
        s.next_out = out.data();
        s.avail_out = kOut;
        if (isal_inflate(&s) < 0) {
            return 0;
        }
        sum += kOut - s.avail_out;
    }
    return sum;
}

std::uint64_t inflate_libdeflate(const Member& m, std::vector<unsigned char>& out,
                                 libdeflate_decompressor* d) {
    if (out.size() < m.size) {
        out.resize(m.size);
    }
    std::size_t got = 0;
    if (libdeflate_deflate_decompress(d, m.data, m.stored, out.data(), m.size, &got) !=
        LIBDEFLATE_SUCCESS) {
        return 0;
    }
    return got;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: korva-bench-codec MODE PACKAGE [ROUNDS]\n", stderr);
        return 2;
    }
    const std::string_view mode = argv[1];
    std::ifstream in(argv[2], std::ios::binary);
    std::string zip;
    in.seekg(0, std::ios::end);
    zip.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    in.read(zip.data(), static_cast<std::streamsize>(zip.size()));
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 1;
    const std::vector<Member> all = members(zip);

    std::vector<unsigned char> out(kOut);
    auto* state = new inflate_state;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::uint64_t sum = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const Member& m : all) {
            if (mode == "crc-zlib") {
                sum += crc32_z(0, m.data, m.stored);
                continue;
            }
            if (mode == "crc-isal") {
                sum += crc32_gzip_refl(0, m.data, m.stored);
                continue;
            }
            if (m.method != 8) {
                continue;
            }
            if (mode == "inflate-zlib") {
                sum += inflate_zlib(m, out);
            } else if (mode == "inflate-isal") {
                sum += inflate_isal(m, out, *state);
            } else if (mode == "inflate-libdeflate") {
                sum += inflate_libdeflate(m, out, d);
            } else {
                std::fputs("unknown mode\n", stderr);
                return 2;
            }
        }
    }
    libdeflate_free_decompressor(d);
    delete state;
    std::printf("%llu\n", static_cast<unsigned long long>(sum));
    return 0;
}
