// The release document as the release query reads it, once the answer has arrived: its status
// (the first input byte picks one from a short list) and its body (the rest).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/api.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static constexpr std::uint16_t statuses[] = {200, 200, 200, 200, 429, 500, 404, 204};
    const std::uint16_t status = statuses[data[0] % std::size(statuses)];
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const auto release = net::read_release(status, body);
    if (release) {
        if (release->download_url.empty() || release->sha256.size() != 64 || release->size == 0) {
            std::abort();  // a release that the checks should have refused
        }
    } else if (release.error().empty()) {
        std::abort();
    }
    return 0;
}
