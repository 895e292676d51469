// What a signed release answer brings besides its document, and the file the serials are kept in:
// the first input byte picks the Korva-Signature header value, the state file's text or the
// document's expiry text; the rest is that text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/internal/publication.hpp"
#include "net/internal/release_state.hpp"
#include "net/internal/signature.hpp"

namespace {

bool is_key_id(std::string_view text) {
    return text.size() == 16 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            if (const auto header = net::signature::parse_header(text)) {
                if (!is_key_id(header->key_id) || header->signature.size() != 64) {
                    std::abort();  // a header the parser should have refused
                }
            }
            break;
        case 1:
            for (const auto& [id, serial] : net::release_state::parse(text)) {
                if (!is_key_id(id)) {
                    std::abort();
                }
            }
            break;
        default:
            if (net::publication::parse_utc(text) && text.size() != 20) {
                std::abort();
            }
            break;
    }
    return 0;
}
