// The open loop of the live-latency benchmarks: visitors in queued conversations send messages at
// a constant rate, each send due at its own time whatever the answers do, while agents listen
// on their sockets. A Scene measures, from the time a send was due, the latency to every
// agent's `new_message` frame and to the visitor's echo, and the messages lost.
//
// The client is one thread on epoll with a timer for the next due send and raw WebSocket
// framing over plain sockets (raw_websocket.hpp).
#pragma once

#include "raw_websocket.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace yanchu::bench {

using Clock = std::chrono::steady_clock;

// Where a Scene's clients connect, and whose CPU it counts.
struct Endpoints {
    int visitor_port = 0; // chat sessions are asked for here, and visitor sockets open here
    int agent_port = 0;
    std::vector<int> service_pids;
    std::filesystem::path wal; // SQLite's write-ahead log, when there is one
};

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
};

struct Figures {
    std::size_t sent = 0, lost = 0, refused = 0;
    Percentiles to_agent, echo;
    double seconds = 0, service_us_per_message = 0, client_cpu_share = 0;
    double wal_mb = 0; // the write-ahead log's size once the stretch is over
    // Every message reached every agent and its visitor, the slowest 1 % within `aim_ms`.
    bool holds(double aim_ms) const { return lost == 0 && to_agent.p99 <= aim_ms; }
};

inline constexpr int kVisitors = 200;

class Scene {
  public:
    // Opens kVisitors queued conversations and one socket per agent token.
    Scene(Endpoints endpoints, const std::vector<std::string>& agent_tokens);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Writes `count` messages, at most `window` unanswered at a time, as earlier history.
    void write_history(std::size_t count, std::size_t window);
    // Sends at `rate` a second for `seconds`, each message due at its own time.
    Figures open_loop(int rate, int seconds);

  private:
    struct Message {
        Clock::time_point due;
        Clock::time_point echo{};
        int agent_frames = 0;
        Clock::duration last_agent{};
    };

    void add(int fd, RawSocket* socket);
    void reset();
    void send(std::size_t n, Clock::time_point due);
    void arm(Clock::time_point when);
    Message* message_of(const nlohmann::json& frame);
    void on_frame(bool from_agent, std::string_view text);
    void pump_once(int timeout_ms);
    template <typename Done> void pump(Clock::time_point until, Done done);
    double service_cpu_ms() const;

    Endpoints endpoints_;
    std::vector<std::unique_ptr<RawSocket>> agents_, visitors_;
    int epoll_ = -1, timer_ = -1;
    std::vector<Message> messages_;
    std::size_t answered_ = 0, refused_ = 0;
    unsigned stretch_ = 0;
};

// Asks the kernel to run this process and its session ahead of the machine's other work, so
// the figures are the service's rather than the neighbours' (root only). Answers whether it did.
bool raise_priority();
void raise_priority_of(int pid);

// A positive whole number from the environment (LIVE_SECONDS and the like), else `fallback`.
int env_int(const char* name, int fallback);

} // namespace yanchu::bench
