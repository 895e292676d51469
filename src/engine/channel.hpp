// The channel that carries the workers' messages to the thread that shows them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace engine {

// An unbounded multi-producer single-consumer channel. Each sender's messages arrive in order.
// The window takes what is there once per frame (try_recv); the command line sleeps until a
// message comes or its next redraw is due (recv_until), so that no fixed tick delays it; the
// window has itself woken by the messages it must show at once (on_send). A send fails only once
// the receiver is gone.
namespace channel_detail {
template <class T>
struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<T> queue;
    bool receiver_alive = true;
    std::function<void(const T&)> on_send;  // the receiver's, called with each value sent
};
}  // namespace channel_detail

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

    // Returns false when the receiving end has been dropped; the value is then discarded.
    bool send(T value) const {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) {
            return false;
        }
        state_->queue.push_back(std::move(value));
        state_->arrived.notify_one();
        if (state_->on_send) {
            state_->on_send(state_->queue.back());
        }
        return true;
    }

  private:
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            state_->queue.clear();
            state_->on_send = nullptr;
        }
    }

    // Called on the sending thread with each value as it is queued, until replaced or the
    // receiver is gone; never once this returns with another. It runs under the channel's lock:
    // it may wake a loop (glfwPostEmptyEvent) but must not use the channel.
    void on_send(std::function<void(const T&)> callback) {
        std::lock_guard lock(state_->mutex);
        state_->on_send = std::move(callback);
    }

    // The oldest pending value, or nothing when the channel is empty at this moment.
    std::optional<T> try_recv() {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) {
            return std::nullopt;
        }
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    // The oldest value, waiting for one until the deadline; nothing when none came by then.
    template <class Clock, class Duration>
    std::optional<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
        std::unique_lock lock(state_->mutex);
        if (!state_->arrived.wait_until(lock, deadline,
                                        [this] { return !state_->queue.empty(); })) {
            return std::nullopt;
        }
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    // Whether a value is waiting, without taking it.
    bool pending() const {
        std::lock_guard lock(state_->mutex);
        return !state_->queue.empty();
    }

  private:
    std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto state = std::make_shared<channel_detail::State<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace engine
