#include "base/cores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace cores {

unsigned usable() {
#ifdef CPU_COUNT  // glibc's affinity mask; macOS has none
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return std::max(1, CPU_COUNT(&allowed));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace cores
