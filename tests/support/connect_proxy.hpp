#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// A small HTTP proxy on an ephemeral loopback port that understands CONNECT, as the proxies of
// offices do for https. It tunnels only to loopback addresses, or refuses every request with 403.
// It stops, closing every tunnel, when it goes away.
class ConnectProxy {
  public:
    enum class Mode { tunnel, refuse };

    explicit ConnectProxy(Mode mode = Mode::tunnel);
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // "http://127.0.0.1:{port}".
    std::string url() const;
    int port() const;
    // The "host:port" of every CONNECT request so far, in order.
    std::vector<std::string> targets() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace testing_support
