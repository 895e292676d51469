/*
 * Runs a CONNECT proxy for tests on plain sockets and threads. The constructor opens a loopback
 * listener and starts the accept thread, which gives each client a thread of its own; that thread
 * reads the request head, notes the target, answers, and in tunnel mode passes bytes both ways
 * until one end closes. The threads share one State, whose mutex guards the thread list and the
 * targets, while mode, listener and port are set before any thread starts. Waits for input are
 * short polls, so the destructor can raise `stopping` and join them all.
 */
#include "support/connect_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace testing_support {
namespace {

// The longest single poll in milliseconds, and so about how long an idle thread takes to notice
// `stopping`.
constexpr int kPollMs = 50;

// Resetting the variable to -1 makes a second call do nothing; closing the same number twice could
// hit a descriptor another thread has just opened.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// One send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// makes a closed peer a failed send instead of a SIGPIPE.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A TCP connection to a loopback address ("127.0.0.1:port" or "[::1]:port"); -1 otherwise.
int connect_loopback(const std::string& target) {
    // The last colon is the one before the port, as an IPv6 host has colons itself: "[::1]:8443"
    // splits into "[::1]" and "8443".
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) {
        return -1;
    }
    const std::string host = target.substr(0, colon);
    const int port = std::atoi(target.c_str() + colon + 1);
    // Hosts are compared as text and never looked up, so "localhost:8443" gives -1 and the client
    // gets the 502 answer.
    if (host == "127.0.0.1") {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    } else if (host == "[::1]") {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return fd;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return -1;
}

}  // namespace

// The threads use this object by address, so it must outlive them; the destructor joins them all
// before it is freed.
struct ConnectProxy::State {
    Mode mode = Mode::tunnel;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping = false;
    std::thread acceptor;
    mutable std::mutex mutex;
    // A finished thread stays in this list until the destructor joins it.
    std::vector<std::thread> connections;
    std::vector<std::string> targets;

    void accept_loop() {
        while (!stopping) {
            // A bare accept would block without looking at `stopping`, so it is called only once
            // poll reports something.
            pollfd waiting{.fd = listener, .events = POLLIN, .revents = 0};
            if (::poll(&waiting, 1, kPollMs) <= 0) {
                continue;
            }
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            std::lock_guard lock(mutex);
            connections.emplace_back([this, client] { serve(client); });
        }
    }

    // Reads the request head (up to the blank line), answers it, and relays the tunnel.
    void serve(int client) {
        std::string head;
        std::array<char, 4096> buffer{};
        // The size is checked before each read, so a head without a blank line stops growing at
        // 20479 bytes at most: 16383 plus one full buffer of 4096.
        while (!stopping && head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
            pollfd waiting{.fd = client, .events = POLLIN, .revents = 0};
            if (::poll(&waiting, 1, kPollMs) <= 0) {
                continue;
            }
            const ssize_t n = ::recv(client, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                break;
            }
            head.append(buffer.data(), static_cast<std::size_t>(n));
        }
        int upstream = -1;
        constexpr std::string_view method = "CONNECT ";
        const auto line_end = head.find("\r\n");
        if (head.starts_with(method) && line_end != std::string::npos) {
            const std::string request_line = head.substr(method.size(), line_end - method.size());
            const std::string target = request_line.substr(0, request_line.find(' '));
            {
                // The target is noted before any answer goes out, so a client that has its reply
                // will find it in targets(), refused and failed ones included. The lock ends with
                // this block, because a tunnel may last long and would hold up the accept thread
                // and targets().
                std::lock_guard lock(mutex);
                targets.push_back(target);
            }
            if (mode == Mode::refuse) {
                const std::string_view refusal =
                    "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                send_all(client, refusal.data(), refusal.size());
            } else if ((upstream = connect_loopback(target)) < 0) {
                const std::string_view failure =
                    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                send_all(client, failure.data(), failure.size());
            } else {
                const std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
                // This answer must go out before the first relayed byte, as the client reads it as
                // the start of the tunnel.
                send_all(client, established.data(), established.size());
                relay(client, upstream, buffer);
            }
        }
        // Still -1 unless a tunnel was opened, and close_fd then does nothing.
        close_fd(upstream);
        close_fd(client);
    }

    // Returns as soon as either end closes or fails, which ends both directions; serve then closes
    // both descriptors.
    void relay(int client, int upstream, std::array<char, 4096>& buffer) {
        while (!stopping) {
            std::array<pollfd, 2> ends{pollfd{.fd = client, .events = POLLIN, .revents = 0},
                                       pollfd{.fd = upstream, .events = POLLIN, .revents = 0}};
            if (::poll(ends.data(), ends.size(), kPollMs) <= 0) {
                continue;
            }
            for (std::size_t i = 0; i < ends.size(); ++i) {
                // Hang-ups and errors also set revents, not just data; the recv below then returns
                // 0 or less and ends the tunnel.
                if (ends[i].revents == 0) {
                    continue;
                }
                const int from = ends[i].fd;
                const int to = i == 0 ? upstream : client;
                const ssize_t n = ::recv(from, buffer.data(), buffer.size(), 0);
                if (n <= 0 || !send_all(to, buffer.data(), static_cast<std::size_t>(n))) {
                    return;
                }
            }
        }
    }
};

ConnectProxy::ConnectProxy(Mode mode) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.mode = mode;
    s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one, and getsockname writes it back into this
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s.listener < 0 ||
        ::bind(s.listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(s.listener, 16) != 0 ||
        ::getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when the constructor throws, so the listener is closed here.
        close_fd(s.listener);
        throw std::runtime_error("the test proxy cannot listen on 127.0.0.1");
    }
    s.port = ntohs(address.sin_port);
    // Started last, because the loop reads the listener and mode set above.
    s.acceptor = std::thread([&s] { s.accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
    State& s = *state_;
    s.stopping = true;
    // Only this thread adds to `connections`, so once it is joined the list can be walked without
    // the lock. The listener is closed after that, as the loop polls it.
    s.acceptor.join();
    // No new connection can start now; the others see `stopping` within one poll.
    for (std::thread& connection : s.connections) {
        connection.join();
    }
    close_fd(s.listener);
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(state_->port);
}

int ConnectProxy::port() const {
    return state_->port;
}

std::vector<std::string> ConnectProxy::targets() const {
    // The list is copied under the lock, since connection threads may be adding to it meanwhile.
    std::lock_guard lock(state_->mutex);
    return state_->targets;
}

}  // namespace testing_support
