#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace testing_support {

// An 8-bit RGB picture, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    const std::uint8_t* pixel(int x, int y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
    }
    // The part of the picture inside the rectangle, clipped to the picture.
    Image crop(int x, int y, int crop_width, int crop_height) const;
    // True when every pixel has the same colour.
    bool uniform() const;
};

// Writes a PNG file (8-bit RGB, no interlacing); false when it cannot be written.
bool write_png(const std::filesystem::path& file, const Image& image);
// Reads an 8-bit RGB or grey PNG without interlacing, as written by write_png and common tools.
std::optional<Image> read_png(const std::filesystem::path& file);

}  // namespace testing_support
