// The id an installation sends with its release query, so that the service can tell one
// installer's requests apart.
#pragma once

#include <chrono>
#include <string>

namespace engine {

// "ins-" and the lower-case hex of the nanoseconds since the UNIX epoch ("ins-0" before it).
std::string make_install_id(std::chrono::system_clock::time_point now);

}  // namespace engine
