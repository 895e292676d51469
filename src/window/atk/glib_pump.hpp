// GLib's main context run inside the window's run loop, for the ATK bridge.
#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace window::atk {

// Runs GLib's default main context inside the window's run loop without a timer: a thread of its
// own polls the context's file descriptors and, when one is ready or the context's timeout comes,
// wakes the run loop, which then dispatches on the UI thread. All GLib dispatching, and so every
// ATK call, stays on the UI thread; an idle context costs nothing.
class GlibPump {
  public:
    // `wake` is called on the polling thread when the context has work.
    explicit GlibPump(std::function<void()> wake);
    ~GlibPump();
    GlibPump(const GlibPump&) = delete;
    GlibPump& operator=(const GlibPump&) = delete;

    // On the UI thread: dispatches what the last poll found ready, then hands the context's next
    // descriptors to the polling thread. True when the polling thread woke the loop since the
    // last call. Does nothing while that thread is still waiting.
    bool turn();
    // On the UI thread, after calls that may have given the context new work (sources attached
    // by their owner do not wake a poll under way): the polling thread looks again.
    void nudge();

  private:
    enum class Stage { Idle, Polling, Ready, Stopping };

    void poll_loop();

    GMainContext* context_;
    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Stage stage_ = Stage::Idle;
    std::vector<GPollFD> fds_;  // the UI thread's while not Polling, the polling thread's then
    gint timeout_ = -1;
    gint max_priority_ = 0;
    int stop_pipe_[2] = {-1, -1};
    std::atomic<bool> woke_ = false;
    std::thread thread_;
};

}  // namespace window::atk
