// Included first by scripts/check-portability, which compiles with glibc's GNU extensions off.
// libstdc++ was configured with them on and would call pthread_cond_clockwait and its kin, which
// macOS lacks too; its portable fallbacks are what the check should see.
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK

// GNU functions called only in Linux branches (#else of __APPLE__), each marked "linux-branch"
// in scripts/macos-libc-functions.txt with the macOS way beside it. Declared here so those
// branches still compile; any other GNU call fails.
#include <spawn.h>
extern "C" int posix_spawn_file_actions_addclosefrom_np(posix_spawn_file_actions_t*, int) noexcept;
extern "C" int syncfs(int) noexcept;
extern "C" pid_t gettid() noexcept;
extern "C" int renameat2(int, const char*, int, const char*, unsigned int) noexcept;
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#define RENAME_EXCHANGE (1 << 1)
#endif
