// Ctrl-C, SIGTERM and a closed terminal taken by one thread of their own, so that a stop request
// can cancel an installation and wait for its roll-back.
#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/platform.hpp"

namespace platform {
namespace {

std::mutex handler_mutex;
std::function<void(int)> current_handler;  // under handler_mutex

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The signal's own default: the process ends as if nothing had caught it, so that whoever
// started it sees the usual status.
[[noreturn]] void end_by_default(int signal_number) {
    ::signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal_number);
    std::_Exit(128 + signal_number);  // not reached: the default of all three ends the process
}

void take_signals(sigset_t set) {
    for (;;) {
        int signal_number = 0;
        if (::sigwait(&set, &signal_number) != 0) {
            continue;
        }
        std::function<void(int)> handler;
        {
            std::lock_guard lock(handler_mutex);
            handler = current_handler;
        }
        if (!handler) {
            end_by_default(signal_number);
        }
        handler(signal_number);
    }
}

}  // namespace

void catch_stop_signals() {
    const sigset_t set = stop_set();
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return;
    }
    try {
        std::thread(take_signals, set).detach();
    } catch (const std::system_error&) {
        // Without the thread the signals keep their default: they end the process at once.
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
}

void on_stop_signal(std::function<void(int)> handler) {
    std::lock_guard lock(handler_mutex);
    current_handler = std::move(handler);
}

}  // namespace platform
