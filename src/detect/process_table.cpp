// Whether SketchUp is running, read from the system's process table in this process: no program
// is started, so the check costs a directory listing instead of a child's start.
#include <cstring>

#include "detect/detect.hpp"

#ifdef __APPLE__
#include <libproc.h>
#include <sys/param.h>

#include <vector>
#else
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "base/files.hpp"
#endif

namespace detect {

namespace {
constexpr char kName[] = "SketchUp";
}  // namespace

#ifdef __APPLE__

// The name proc_name gives is the executable's (p_comm, or p_name when longer), what pgrep -x
// compares too.
bool sketchup_running() {
    const int needed = ::proc_listallpids(nullptr, 0);
    if (needed <= 0) {
        return false;
    }
    // Room for processes started between the two calls.
    std::vector<pid_t> pids(static_cast<std::size_t>(needed) + 64);
    const int count =
        ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    for (int i = 0; i < count && static_cast<std::size_t>(i) < pids.size(); ++i) {
        // proc_name copies up to 2 * MAXCOMLEN bytes without an end; the last byte stays 0.
        char name[2 * MAXCOMLEN + 1] = {};
        if (::proc_name(pids[static_cast<std::size_t>(i)], name, sizeof name - 1) > 0 &&
            std::strcmp(name, kName) == 0) {
            return true;
        }
    }
    return false;
}

#else

// Each process's name is /proc/PID/comm (the executable's name, cut to 15 bytes, and a newline),
// what pgrep -x compares too. A process that ends during the scan is simply not found.
bool sketchup_running() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return false;
    }
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string_view pid = entry->d_name;
        if (pid.empty() || pid.size() > 10 ||
            !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;  // not a process
        }
        char path[32];
        std::snprintf(path, sizeof path, "/proc/%.10s/comm", entry->d_name);
        const files::UniqueFd comm(::open(path, O_RDONLY | O_CLOEXEC));
        if (!comm.valid()) {
            continue;
        }
        char name[sizeof kName + 1];
        const ssize_t n = ::read(comm.get(), name, sizeof name);
        if (n == static_cast<ssize_t>(sizeof kName) &&
            std::memcmp(name, kName, sizeof kName - 1) == 0 && name[sizeof kName - 1] == '\n') {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

#endif

}  // namespace detect
