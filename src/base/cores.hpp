// How many cores this process may run on.
#pragma once

namespace cores {

// The cores the process is allowed to run on (its affinity mask on Linux, so that a process held
// to two cores by taskset, a cgroup's cpuset or a container starts no more workers than that),
// else the machine's; at least 1.
unsigned usable();

}  // namespace cores
