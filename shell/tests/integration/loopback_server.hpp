#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yanchu::testing {

// A tiny HTTP server on 127.0.0.1 standing in for the backend service: it answers every
// request with CORS headers for the requesting origin (a preflight with 204, anything else
// with a small JSON body) and records each request line with its Origin.
class LoopbackServer {
  public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }
    // "<method> <path> origin=<origin>" for each request so far.
    std::vector<std::string> requests();

  private:
    void serve();
    void answer(int connection);

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace yanchu::testing
