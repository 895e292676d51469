// The Deflate64 decoder on any bytes.
#include "codec_driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    drive_codec(9, data, size);
    return 0;
}
