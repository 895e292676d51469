#pragma once

#include <string>

#include "net/api.hpp"

// Values fixed at build time. The shipped program and the development program link different
// definitions of these (see cmake/config.cmake).
namespace config {

net::Endpoint release_endpoint();
std::string help_url();

}  // namespace config
