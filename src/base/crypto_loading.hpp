// Loading libcrypto ahead of its first use, for a program that knows it will need it soon.
#pragma once

#include <thread>

namespace crypto {

// Starts loading the library on a thread of its own while the caller goes on; the thread is
// waited for when the returned object goes. Where no thread can be started, nothing is done now
// and the first use loads it.
std::jthread load_meanwhile();

}  // namespace crypto
