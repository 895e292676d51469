// The install id the release query sends, made from the time the program started.
#include "engine/install_id.hpp"

namespace engine {

std::string make_install_id(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto since_epoch = now.time_since_epoch();
    if (since_epoch < system_clock::duration::zero()) {
        return "ins-0";
    }
    const auto whole = duration_cast<seconds>(since_epoch);
    const auto sub = duration_cast<nanoseconds>(since_epoch - whole);
    __extension__ using U128 = unsigned __int128;
    U128 value = static_cast<U128>(whole.count()) * 1'000'000'000u + static_cast<U128>(sub.count());
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[static_cast<unsigned>(value & 0xF)]);
        value >>= 4;
    } while (value != 0);
    return "ins-" + digits;
}

}  // namespace engine
