// GLib's default main context, dispatched on the UI thread when its descriptors are ready.
#include "window/atk/glib_pump.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>

namespace window::atk {

GlibPump::GlibPump(std::function<void()> wake)
    : context_(g_main_context_default()), wake_(std::move(wake)) {
    // The UI thread owns the context for the life of the process: prepare and dispatch need it.
    g_main_context_acquire(context_);
    // A byte in this pipe ends a blocked poll() at shutdown. Without a pipe the -1 stays in the
    // poll list, where poll() ignores negative descriptors.
    if (pipe(stop_pipe_) == 0) {
        fcntl(stop_pipe_[0], F_SETFD, FD_CLOEXEC);
        fcntl(stop_pipe_[1], F_SETFD, FD_CLOEXEC);
    } else {
        stop_pipe_[0] = stop_pipe_[1] = -1;
    }
    thread_ = std::thread([this] { poll_loop(); });
}

// The notification reaches a thread waiting for its turn, the byte one inside poll(). The
// descriptors are closed only after the join, and the context has to be released on the thread
// that acquired it.
GlibPump::~GlibPump() {
    {
        std::lock_guard lock(mutex_);
        stage_ = Stage::Stopping;
    }
    changed_.notify_all();
    if (stop_pipe_[1] >= 0) {
        const char byte = 0;
        (void)!write(stop_pipe_[1], &byte, 1);
    }
    thread_.join();
    for (const int fd : stop_pipe_) {
        if (fd >= 0) {
            close(fd);
        }
    }
    g_main_context_release(context_);
}

bool GlibPump::turn() {
    {
        std::lock_guard lock(mutex_);
        // The poll thread has the use of fds_ now. woke_ may still be set here, as that thread
        // raises it only after giving up the lock.
        if (stage_ == Stage::Polling || stage_ == Stage::Stopping) {
            return woke_.exchange(false);
        }
    }
    // Idle or Ready: the descriptors are this thread's until handed over again.
    if (stage_ == Stage::Ready) {
        if (g_main_context_check(context_, max_priority_, fds_.data(),
                                 static_cast<gint>(fds_.size())) != FALSE) {
            g_main_context_dispatch(context_);
        }
    }
    g_main_context_prepare(context_, &max_priority_);
    for (;;) {
        // The query returns the number it needs even when the array is too small. From an empty
        // fds_ and 3 needed, the first pass resizes to 3 and asks again; the second fits and ends
        // the loop.
        const gint needed = g_main_context_query(context_, max_priority_, &timeout_, fds_.data(),
                                                 static_cast<gint>(fds_.size()));
        const auto count = static_cast<std::size_t>(needed);
        const bool fits = count <= fds_.size();
        fds_.resize(count);
        if (fits) {
            break;
        }
    }
    {
        std::lock_guard lock(mutex_);
        stage_ = Stage::Polling;
    }
    changed_.notify_all();
    return woke_.exchange(false);
}

void GlibPump::nudge() {
    g_main_context_wakeup(context_);
}

void GlibPump::poll_loop() {
    std::vector<pollfd> polled;
    for (;;) {
        gint timeout = -1;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock,
                          [&] { return stage_ == Stage::Polling || stage_ == Stage::Stopping; });
            if (stage_ == Stage::Stopping) {
                return;
            }
            timeout = timeout_;
            polled.clear();
            for (const auto& fd : fds_) {
                polled.push_back({fd.fd, static_cast<short>(fd.events), 0});
            }
        }
        // Last in the list, so polled[i] keeps matching fds_[i] and back() is the pipe.
        polled.push_back({stop_pipe_[0], POLLIN, 0});
        // Runs without the lock, so turn() does not wait for it. A timeout also leads on to Ready,
        // with no events set, because due GLib timers need their check too.
        while (poll(polled.data(), polled.size(), timeout) < 0 && errno == EINTR) {
        }
        std::unique_lock lock(mutex_);
        if (stage_ == Stage::Stopping || (polled.back().revents & POLLIN) != 0) {
            return;
        }
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            fds_[i].revents = static_cast<gushort>(polled[i].revents);
        }
        stage_ = Stage::Ready;
        lock.unlock();
        // Set before the wake-up, so that a turn() it triggers can report it; both come after the
        // unlock, since turn() takes the same lock.
        woke_ = true;
        wake_();
    }
}

}  // namespace window::atk
