// The checks of a signed release document's product, platform, expiry and serial.
#include "net/internal/publication.hpp"

#include <charconv>
#include <mutex>

#include <nlohmann/json.hpp>

#include "net/internal/release_state.hpp"
#include "words/words.hpp"

namespace net::publication {
namespace {

// Two queries of this process (a retry while an earlier one still runs) read and replace the
// state file one after the other, so neither undoes the other's serial.
std::mutex state_mutex;

// The digits of text[from, from + count) as a number; nothing when they are not all digits.
std::optional<int> digits(std::string_view text, std::size_t from, std::size_t count) {
    const std::string_view part = text.substr(from, count);
    if (part.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    std::from_chars(part.data(), part.data() + part.size(), value);
    return value;
}

// A JSON integer of at least 1; nothing for anything else.
std::optional<std::uint64_t> serial_of(const nlohmann::json& data) {
    if (!data.is_object()) {
        return std::nullopt;
    }
    const auto it = data.find("serial");
    if (it == data.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        return value >= 1 ? std::optional(value) : std::nullopt;
    }
    const auto value = it->get<std::int64_t>();
    return value >= 1 ? std::optional(static_cast<std::uint64_t>(value)) : std::nullopt;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_utc(std::string_view text) {
    using namespace std::chrono;
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto y = digits(text, 0, 4);
    const auto mo = digits(text, 5, 2);
    const auto d = digits(text, 8, 2);
    const auto h = digits(text, 11, 2);
    const auto mi = digits(text, 14, 2);
    const auto s = digits(text, 17, 2);
    if (!y || !mo || !d || !h || !mi || !s || *h > 23 || *mi > 59 || *s > 59) {
        return std::nullopt;
    }
    const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                              day(static_cast<unsigned>(*d))};
    if (!date.ok()) {
        return std::nullopt;
    }
    return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
}

std::optional<std::string> check(const nlohmann::json& data, const std::string& key_id,
                                 const ReleaseTrust& trust,
                                 std::chrono::system_clock::time_point now) {
    const std::string product = field_str(data, "product");
    const std::string platform = field_str(data, "platform");
    if (product != kProduct || platform != kPlatform) {
        return words::release_not_for_us(product, platform);
    }
    const std::string expires_text = field_str(data, "expires");
    const auto expires = parse_utc(expires_text);
    if (!expires) {
        return words::release_field_invalid("expires");
    }
    if (*expires <= std::chrono::floor<std::chrono::seconds>(now)) {
        return words::release_expired(expires_text);
    }
    const std::optional<std::uint64_t> serial = serial_of(data);
    if (!serial) {
        return words::release_field_invalid("serial");
    }
    if (trust.state_file.empty()) {
        return std::nullopt;
    }
    const std::lock_guard lock(state_mutex);
    release_state::Serials seen = release_state::read(trust.state_file);
    const auto known = seen.find(key_id);
    if (known != seen.end() && *serial < known->second) {
        return words::release_older(*serial, known->second);
    }
    if (known == seen.end() || *serial > known->second) {
        seen[key_id] = *serial;
        // A file that cannot be written is not the release's fault: the document verified, and
        // only its serial goes unremembered, as when the file is lost, with the expiry still
        // bounding how long an older signed document can be replayed.
        release_state::write(trust.state_file, seen);
    }
    return std::nullopt;
}

}  // namespace net::publication
