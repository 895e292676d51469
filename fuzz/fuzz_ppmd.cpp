// The PPMd decoder on any bytes (the first two after the piece sizes are its parameters).
#include "codec_driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    drive_codec(98, data, size);
    return 0;
}
