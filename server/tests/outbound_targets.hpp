// Targets for the service's outgoing calls on loopback, and a flow that calls one.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace yanchu::test {

// A listener that never accepts by itself: a connection made to it waits in its backlog, where
// take_connections() finds it. Connections taken stay open and unanswered until hang_up().
class SilentListener {
  public:
    SilentListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 64);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~SilentListener() {
        hang_up();
        close(fd_);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Takes every connection made so far; answers how many were taken in all.
    int take_connections() {
        for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0;)
            held_.push_back(c);
        return static_cast<int>(held_.size());
    }
    void hang_up() {
        for (int c : held_)
            close(c);
        held_.clear();
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> held_;
};

// A loopback port with nothing listening.
inline int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// The body of POST /api/flows for start -> api node calling `url`.
inline nlohmann::json api_flow_body(const std::string& url, int timeout_seconds) {
    using nlohmann::json;
    return {
        {"name", "外部接口"},
        {"description", ""},
        {"nodes",
         json::array({{{"id", "s"}, {"type", "start"}, {"name", "开始"}, {"x", 0}, {"y", 0}},
                      {{"id", "a"},
                       {"type", "api"},
                       {"name", "查询"},
                       {"x", 0},
                       {"y", 0},
                       {"config", {{"url", url}, {"timeout", timeout_seconds}}}}})},
        {"edges", json::array({{{"id", "e"}, {"source", "s"}, {"target", "a"}, {"label", ""}}})}};
}

} // namespace yanchu::test
