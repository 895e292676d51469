// What a signed release document says about itself, checked once its signature verified: for
// whom it is, until when it holds, and whether it is older than one already seen.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "net/api.hpp"

namespace net::publication {

// "YYYY-MM-DDTHH:MM:SSZ" as a moment; nothing for any other text or an impossible date. In whole
// seconds, which hold every year of four digits (the system clock's own unit does not).
std::optional<std::chrono::sys_seconds> parse_utc(std::string_view text);

// Checks `data` of a document signed by the key `key_id`: product and platform, then "expires"
// later than `now`, then "serial" not lower than the highest seen for that key. A serial that
// passes is remembered in the trust's state file before this returns. The finished message when
// a check fails.
std::optional<std::string> check(const nlohmann::json& data, const std::string& key_id,
                                 const ReleaseTrust& trust,
                                 std::chrono::system_clock::time_point now);

}  // namespace net::publication
