/*
 * Cuts, compares and stores 8-bit RGB pictures, with a small PNG writer and reader built on zlib.
 * Writing puts a zero filter byte before each row, compresses all rows into one stream and wraps
 * it in three chunks. Reading walks the chunks, gathers the compressed data, inflates it, undoes
 * the row filters and widens grey to RGB. Both directions share the signature and the big-endian
 * number helpers, and a read that fails gives no picture at all.
 */
#include "support/image.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace testing_support {

// Both edges are clamped, and the far edge never falls before the near one, so the size cannot go
// negative. In a picture 100 wide, x = -10 with crop_width 30 gives left 0 and right 20, so 20
// columns remain; x = 150 gives left and right 100, an empty part.
Image Image::crop(int x, int y, int crop_width, int crop_height) const {
    const int left = std::clamp(x, 0, width);
    const int top = std::clamp(y, 0, height);
    const int right = std::clamp(x + crop_width, left, width);
    const int bottom = std::clamp(y + crop_height, top, height);
    Image part;
    part.width = right - left;
    part.height = bottom - top;
    part.rgb.reserve(static_cast<std::size_t>(part.width) * part.height * 3);
    for (int row = top; row < bottom; ++row) {
        const std::uint8_t* begin = pixel(left, row);
        part.rgb.insert(part.rgb.end(), begin, begin + part.width * 3);
    }
    return part;
}

bool Image::uniform() const {
    // Every byte is compared with the same channel of the first pixel, so the loop starts at the
    // second one. A picture with one pixel or none counts as uniform.
    for (std::size_t i = 3; i < rgb.size(); ++i) {
        if (rgb[i] != rgb[i % 3]) {
            return false;
        }
    }
    return true;
}

namespace {

// PNG stores numbers with the most significant byte first: 258 becomes 00 00 01 02.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

std::uint32_t get_u32(const std::string& in, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // The cast to an unsigned byte matters where char is signed: a byte of 0x80 or more would
        // otherwise be sign-extended and overwrite the higher bits.
        value = (value << 8) | static_cast<std::uint8_t>(in[at + i]);
    }
    return value;
}

// The length counts only the data, while the checksum covers the four type letters and the data,
// which is why these two are joined first.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                  static_cast<uInt>(body.size()))));
}

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Picks whichever of left (a), above (b) and upper left (c) lies closest to a + b - c. The order
// of the tests settles ties as PNG requires: a, then b, then c. For a = 10, b = 20, c = 15 the
// estimate is 15, the distances are 5, 5 and 0, and c wins.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

}  // namespace

bool write_png(const std::filesystem::path& file, const Image& image) {
    std::string raw;
    raw.reserve(static_cast<std::size_t>(image.width * 3 + 1) * image.height);
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);  // no filter
        const auto* row = image.pixel(0, y);
        raw.append(reinterpret_cast<const char*>(row), static_cast<std::size_t>(image.width) * 3);
    }
    // compressBound gives the worst case; compress2 then replaces it with the real size, to which
    // the string is cut below.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  9) != Z_OK) {
        return false;
    }
    packed.resize(packed_size);

    std::string out(kSignature.begin(), kSignature.end());
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(image.width));
    put_u32(header, static_cast<std::uint32_t>(image.height));
    // The explicit length keeps the zero bytes, at which a plain C string would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", "");
    std::ofstream stream(file, std::ios::binary | std::ios::trunc);
    stream.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(stream);
}

std::optional<Image> read_png(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    const std::string in((std::istreambuf_iterator<char>(stream)),
                         std::istreambuf_iterator<char>());
    if (in.size() < 8 ||
        !std::equal(kSignature.begin(), kSignature.end(), in.begin(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
        return std::nullopt;
    }
    Image image;
    int channels = 0;
    std::string packed;
    // Each chunk carries 12 bytes besides its data: length, type and checksum, four each. The
    // smallest possible chunk must still fit for the loop to go on.
    for (std::size_t at = 8; at + 12 <= in.size();) {
        const std::uint32_t length = get_u32(in, at);
        const std::string type = in.substr(at + 4, 4);
        if (at + 12 + length > in.size()) {
            return std::nullopt;
        }
        const std::string data = in.substr(at + 8, length);
        if (type == "IHDR") {
            image.width = static_cast<int>(get_u32(data, 0));
            image.height = static_cast<int>(get_u32(data, 4));
            const int depth = static_cast<std::uint8_t>(data[8]);
            const int colour = static_cast<std::uint8_t>(data[9]);
            const int interlace = static_cast<std::uint8_t>(data[12]);
            if (depth != 8 || interlace != 0 || (colour != 0 && colour != 2)) {
                return std::nullopt;
            }
            // Also records that a header was seen: channels stays 0 without one, and the read
            // fails after the loop.
            channels = colour == 2 ? 3 : 1;
        } else if (type == "IDAT") {
            // The compressed stream may be split over several chunks at any byte, so it can only
            // be inflated once joined.
            packed += data;
        }
        at += 12 + length;
    }
    if (channels == 0) {
        return std::nullopt;
    }
    const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
    uLongf raw_size = static_cast<uLongf>((stride + 1) * image.height);
    std::string raw(raw_size, '\0');
    // The inflated data must fill the buffer exactly, one filter byte plus stride bytes per row;
    // the loops below index it without further checks.
    if (uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_size,
                   reinterpret_cast<const Bytef*>(packed.data()),
                   static_cast<uLong>(packed.size())) != Z_OK ||
        raw_size != raw.size()) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> rows(stride * image.height);
    for (int y = 0; y < image.height; ++y) {
        const int filter = static_cast<std::uint8_t>(raw[y * (stride + 1)]);
        const auto* source =
            reinterpret_cast<const std::uint8_t*>(raw.data()) + y * (stride + 1) + 1;
        std::uint8_t* row = rows.data() + y * stride;
        const std::uint8_t* above = y > 0 ? row - stride : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // Neighbours are taken from the rows already restored, not from the filtered source,
            // and count as 0 outside the picture. Left means the same channel one pixel back,
            // hence the step of channels.
            const int a = i >= static_cast<std::size_t>(channels) ? row[i - channels] : 0;
            const int b = above != nullptr ? above[i] : 0;
            const int c = above != nullptr && i >= static_cast<std::size_t>(channels)
                              ? above[i - channels]
                              : 0;
            int predicted = 0;
            switch (filter) {
                case 0:
                    predicted = 0;
                    break;
                case 1:
                    predicted = a;
                    break;
                case 2:
                    predicted = b;
                    break;
                case 3:
                    predicted = (a + b) / 2;
                    break;
                case 4:
                    predicted = paeth(a, b, c);
                    break;
                default:
                    return std::nullopt;
            }
            // The sum wraps modulo 256, as the filters require: 250 + 10 is stored as 4.
            row[i] = static_cast<std::uint8_t>(source[i] + predicted);
        }
    }
    image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
    for (std::size_t p = 0; p < static_cast<std::size_t>(image.width) * image.height; ++p) {
        for (int k = 0; k < 3; ++k) {
            // A grey pixel has one byte, which is repeated for all three colours.
            image.rgb[p * 3 + k] = rows[p * channels + (channels == 3 ? k : 0)];
        }
    }
    return image;
}

}  // namespace testing_support
