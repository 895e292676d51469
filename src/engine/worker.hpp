// The one way both faces run work off their own thread: a worker that reports only through the
// channel, and the pace at which a face shows what it reported.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace engine {

// How often a view shows the progress again while a worker is outstanding: the window's
// repaint, the terminal bar's redraw. Never a wait for the work itself: a view that waits for
// the work wakes when its last message arrives.
inline constexpr std::chrono::milliseconds kWorkRepaint{100};

// A worker thread. wait() returns once the body has returned; detach() lets it go on alone (a
// release query that outlives the window must not hold it open). One that is neither waited for
// nor let go is waited for when the Job goes.
class Job {
  public:
    explicit Job(std::thread thread) : thread_(std::move(thread)) {}
    Job(Job&&) noexcept = default;
    Job& operator=(Job&&) = delete;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    ~Job() { wait(); }

    void wait() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    void detach() {
        if (thread_.joinable()) {
            thread_.detach();
        }
    }

  private:
    std::thread thread_;
};

// Starts the body on a thread of its own. The system refusing a thread is the one failure no
// face can show: the program ends with a line on standard error.
Job start_worker(std::function<void()> body);

}  // namespace engine
