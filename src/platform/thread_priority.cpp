// Background work that must not slow what the user is waiting for.
#include "platform/platform.hpp"

#ifdef __APPLE__
#include <pthread.h>
#include <pthread/qos.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace platform {

void as_background_work() {
#ifdef __APPLE__
    (void)::pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
#else
    // On Linux a thread's nice value is its own (the calling thread's id, not the process's).
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
}

}  // namespace platform
