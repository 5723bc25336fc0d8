// Open loop: visitors in queued conversations send messages at a constant rate, each send due at
// its own time whatever the answers do, while agents listen on their sockets. Measures, from
// the time a send was due, the latency to every agent's `new_message` frame and to the
// visitor's echo (p50, p99, max), messages lost, the service's CPU per message and this
// client's own CPU share.
//
//   bench_live_latency [yanchu-server ...]
// runs every case against each executable given (default: this build's), the builds taking
// turns case by case, so an older build and this one are measured in one run on the same
// machine. LIVE_SECONDS sets each measured stretch (default 10), LIVE_AGENTS the agents
// (default 1), LIVE_ONLY=<case name> runs one case (for profiling).
//
// On a shared machine the service and this client ask for a higher scheduling priority (root
// only; elsewhere they run as they are), so the figures are the service's rather than the
// neighbours'.
//
// The client is one thread on epoll with a timer for the next due send and raw WebSocket
// framing over plain sockets, so it costs the service's cores as little as it can.
#include "service_bench.hpp"
#include "service_fixture.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

using namespace yanchu;
using namespace yanchu::test;
using namespace yanchu::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kVisitors = 200;
constexpr std::size_t kHistoryMessages = 40000;
// Messages in flight while the history is written (that stretch is not measured).
constexpr std::size_t kHistoryWindow = 400;
constexpr auto kGrace = std::chrono::seconds(3);
constexpr int kPriority = -10;

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One WebSocket over a plain socket: the handshake blocks, then the socket is non-blocking
// and frames are read and written as epoll reports it ready.
class RawSocket {
  public:
    RawSocket(int port, const std::string& path) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect: " + std::string(std::strerror(errno)));
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string request = "GET " + path +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
        if (write(fd_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            throw std::runtime_error("handshake not sent");
        std::size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("handshake not answered");
            in_.append(buf, static_cast<std::size_t>(n));
        }
        if (!in_.starts_with("HTTP/1.1 101"))
            throw std::runtime_error("handshake refused: " + in_.substr(0, in_.find('\r')));
        in_.erase(0, end + 4);
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~RawSocket() {
        if (fd_ >= 0) close(fd_);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    int fd() const { return fd_; }
    bool wants_write() const { return !out_.empty(); }

    // Queues one masked frame (clients must mask) and writes what the socket takes.
    void send(std::string_view payload, int opcode = 0x1) {
        std::size_t n = payload.size();
        out_.push_back(static_cast<char>(0x80 | opcode));
        if (n < 126) {
            out_.push_back(static_cast<char>(0x80 | n));
        } else if (n < 65536) {
            out_.push_back(static_cast<char>(0x80 | 126));
            out_.push_back(static_cast<char>(n >> 8));
            out_.push_back(static_cast<char>(n & 0xff));
        } else {
            out_.push_back(static_cast<char>(0x80 | 127));
            for (int shift = 56; shift >= 0; shift -= 8)
                out_.push_back(static_cast<char>((n >> shift) & 0xff));
        }
        unsigned char mask[4];
        randombytes_buf(mask, sizeof mask);
        out_.append(reinterpret_cast<char*>(mask), 4);
        for (std::size_t i = 0; i < n; ++i)
            out_.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
        flush();
    }
    void flush() {
        while (!out_.empty()) {
            ssize_t n = write(fd_, out_.data(), out_.size());
            if (n <= 0) return;
            out_.erase(0, static_cast<std::size_t>(n));
        }
    }

    // Reads what is there and hands every complete text message to `on_text`; answers pings.
    // False once the service closed the connection.
    template <typename F> bool read_frames(F&& on_text) {
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n == 0) return false;
            if (n < 0) break;
            in_.append(buf, static_cast<std::size_t>(n));
        }
        std::size_t at = 0;
        while (in_.size() - at >= 2) {
            auto b0 = static_cast<unsigned char>(in_[at]);
            auto b1 = static_cast<unsigned char>(in_[at + 1]);
            std::size_t header = 2, len = b1 & 0x7f;
            if (len == 126) {
                if (in_.size() - at < 4) break;
                len = (static_cast<unsigned char>(in_[at + 2]) << 8) |
                      static_cast<unsigned char>(in_[at + 3]);
                header = 4;
            } else if (len == 127) {
                if (in_.size() - at < 10) break;
                len = 0;
                for (int i = 0; i < 8; ++i)
                    len = (len << 8) | static_cast<unsigned char>(in_[at + 2 + i]);
                header = 10;
            }
            if (in_.size() - at < header + len) break;
            std::string_view payload(in_.data() + at + header, len);
            int opcode = b0 & 0x0f;
            if (opcode == 0x1 || opcode == 0x0) {
                message_.append(payload);
                if (b0 & 0x80) {
                    on_text(message_);
                    message_.clear();
                }
            } else if (opcode == 0x9) {
                send(payload, 0xA);
            } else if (opcode == 0x8) {
                return false;
            }
            at += header + len;
        }
        in_.erase(0, at);
        return true;
    }

  private:
    int fd_ = -1;
    std::string in_, out_, message_;
};

struct Message {
    Clock::time_point due;
    Clock::time_point echo{};
    int agent_frames = 0;
    Clock::duration last_agent{};
};

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
};

Percentiles percentiles(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    auto at = [&](double p) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
    };
    return {at(0.50), at(0.99), v.back()};
}

struct Figures {
    std::size_t sent = 0, lost = 0, refused = 0;
    Percentiles to_agent, echo;
    double seconds = 0, service_us_per_message = 0, client_cpu_share = 0;
    double wal_mb = 0; // the write-ahead log's size once the stretch is over
};

// A service with kVisitors queued conversations and `agents` agents listening.
class Scene {
  public:
    Scene(const std::string& binary, int agents) : dir_(make_seeded_data_dir()) {
        service_ = std::make_unique<ServiceProcess>(dir_, loopback_service_args(binary));
        service_->use_binary(binary);
        service_->start();
        setpriority(PRIO_PROCESS, static_cast<id_t>(service_->pid()), kPriority);
        HttpClient http(service_->base_url());
        for (const std::string& token : make_agents(dir_, agents))
            agents_.push_back(std::make_unique<RawSocket>(service_->port(),
                                                          "/api/agent/ws/agent?token=" + token));
        for (int v = 0; v < kVisitors; ++v) {
            auto r = http.post_json("/api/chat/session", {{"source", "http://bench/chat"},
                                                          {"client_id", "live" + std::to_string(v)},
                                                          {"lang", "zh"}});
            if (r.status != 200) throw std::runtime_error("no chat session: " + r.body);
            auto socket = std::make_unique<RawSocket>(
                service_->port(), "/api/ws/chat/" + r.json()["session_id"].get<std::string>());
            socket->send(R"({"type":"transfer"})");
            visitors_.push_back(std::move(socket));
        }
        epoll_ = epoll_create1(0);
        timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
        add(timer_, nullptr);
        for (auto& s : agents_)
            add(s->fd(), s.get());
        for (auto& s : visitors_)
            add(s->fd(), s.get());
        // Set-up frames (transfer answers, queued-conversation notices) are read and dropped.
        pump(Clock::now() + std::chrono::seconds(1), [] { return false; });
    }
    ~Scene() {
        agents_.clear();
        visitors_.clear();
        close(timer_);
        close(epoll_);
        service_->stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // Writes `count` messages, at most `window` unanswered at a time, as earlier history.
    void write_history(std::size_t count, std::size_t window) {
        reset();
        std::size_t next = 0;
        while (answered_ < count) {
            while (next < count && next - answered_ < window)
                send(next++, Clock::now());
            std::size_t before = answered_;
            pump(Clock::now() + std::chrono::seconds(30),
                 [&] { return answered_ >= count || (next < count && next - answered_ < window); });
            if (answered_ == before) throw std::runtime_error("history: no answer for 30 s");
        }
    }

    // Sends at `rate` a second for `seconds`, each message due at its own time.
    Figures open_loop(int rate, int seconds) {
        reset();
        const std::size_t total = static_cast<std::size_t>(rate) * seconds;
        const auto interval = std::chrono::nanoseconds(1'000'000'000LL / rate);
        double service_cpu = cpu_ms(service_->pid()), client_cpu = cpu_ms(0);
        const auto start = Clock::now();
        std::size_t next = 0;
        while (next < total) {
            auto now = Clock::now();
            while (next < total && start + interval * static_cast<long>(next) <= now) {
                send(next, start + interval * static_cast<long>(next));
                ++next;
            }
            if (next < total) arm(start + interval * static_cast<long>(next));
            pump_once(-1);
        }
        // Stragglers until everything is answered or the grace period ends.
        pump(Clock::now() + kGrace, [&] { return answered_ >= total; });
        Figures f;
        f.seconds = ms(Clock::now() - start) / 1000.0;
        f.service_us_per_message = 1000.0 * (cpu_ms(service_->pid()) - service_cpu) / total;
        f.client_cpu_share = (cpu_ms(0) - client_cpu) / (f.seconds * 1000.0);
        std::vector<double> to_agent, echo;
        for (const Message& m : messages_) {
            bool whole =
                m.echo != Clock::time_point{} && m.agent_frames == static_cast<int>(agents_.size());
            if (!whole) {
                ++f.lost;
                continue;
            }
            echo.push_back(ms(m.echo - m.due));
            to_agent.push_back(ms(m.last_agent));
        }
        std::error_code ec;
        f.wal_mb =
            static_cast<double>(std::filesystem::file_size(dir_ / "yanchu.db-wal", ec)) / (1 << 20);
        f.sent = total;
        f.refused = refused_;
        f.to_agent = percentiles(std::move(to_agent));
        f.echo = percentiles(std::move(echo));
        return f;
    }

  private:
    void add(int fd, RawSocket* socket) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = socket;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
    }

    // Client ids are unique per conversation: a later stretch must not repeat an earlier one's.
    void reset() {
        ++stretch_;
        messages_.clear();
        answered_ = 0;
        refused_ = 0;
    }

    void send(std::size_t n, Clock::time_point due) {
        messages_.push_back({due});
        char frame[160];
        std::snprintf(frame, sizeof frame,
                      R"({"type":"message","content":"live %zu","client_msg_id":"%08x%024zx"})", n,
                      stretch_, n);
        visitors_[n % visitors_.size()]->send(frame);
    }

    void arm(Clock::time_point when) {
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
        itimerspec spec{};
        spec.it_value.tv_sec = ns.count() / 1'000'000'000;
        spec.it_value.tv_nsec = ns.count() % 1'000'000'000;
        timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
    }

    // The message a frame's content names, or null.
    Message* message_of(const nlohmann::json& frame) {
        auto content = frame.find("content");
        if (content == frame.end() || !content->is_string()) return nullptr;
        const std::string& text = content->get_ref<const std::string&>();
        if (!text.starts_with("live ")) return nullptr;
        std::size_t n = std::strtoull(text.c_str() + 5, nullptr, 10);
        return n < messages_.size() ? &messages_[n] : nullptr;
    }

    void on_frame(bool from_agent, std::string_view text) {
        auto now = Clock::now();
        auto frame = nlohmann::json::parse(text, nullptr, false);
        if (!frame.is_object()) return;
        const std::string type = frame.value("type", "");
        if (type == "error" && frame.contains("client_msg_id")) {
            ++refused_;
            return;
        }
        Message* m = message_of(frame);
        if (!m) return;
        if (from_agent && type == "new_message") {
            if (++m->agent_frames == static_cast<int>(agents_.size())) {
                m->last_agent = now - m->due;
                if (m->echo != Clock::time_point{}) ++answered_;
            }
        } else if (!from_agent && type == "message" && frame.value("echo", false)) {
            if (m->echo == Clock::time_point{}) {
                m->echo = now;
                if (m->agent_frames == static_cast<int>(agents_.size())) ++answered_;
            }
        }
    }

    void pump_once(int timeout_ms) {
        epoll_event events[64];
        int n = epoll_wait(epoll_, events, 64, timeout_ms);
        for (int i = 0; i < n; ++i) {
            auto* socket = static_cast<RawSocket*>(events[i].data.ptr);
            if (!socket) {
                std::uint64_t expirations;
                while (read(timer_, &expirations, sizeof expirations) > 0) {
                }
                continue;
            }
            bool from_agent = std::any_of(agents_.begin(), agents_.end(),
                                          [&](const auto& a) { return a.get() == socket; });
            if (!socket->read_frames([&](std::string_view t) { on_frame(from_agent, t); }))
                throw std::runtime_error("the service closed a socket");
            socket->flush();
        }
    }

    template <typename Done> void pump(Clock::time_point until, Done done) {
        while (!done() && Clock::now() < until)
            pump_once(static_cast<int>(std::max<double>(1, ms(until - Clock::now()))));
    }

    std::filesystem::path dir_;
    std::unique_ptr<ServiceProcess> service_;
    std::vector<std::unique_ptr<RawSocket>> agents_, visitors_;
    int epoll_ = -1, timer_ = -1;
    std::vector<Message> messages_;
    std::size_t answered_ = 0, refused_ = 0;
    unsigned stretch_ = 0;
};

struct Case {
    const char* name;
    int rate;
    bool history;
    double aim_p99_ms; // 0: no aim
};

void print(const std::string& build, const Figures& f, double aim) {
    std::printf(
        "  %-28s agent p50 %5.1f p99 %6.1f max %6.1f ms | echo p50 %5.1f p99 %6.1f max "
        "%6.1f ms | lost %zu, refused %zu | service %4.0f us/msg | client CPU %.2f | WAL %.1f MB",
        build.c_str(), f.to_agent.p50, f.to_agent.p99, f.to_agent.max, f.echo.p50, f.echo.p99,
        f.echo.max, f.lost, f.refused, f.service_us_per_message, f.client_cpu_share, f.wal_mb);
    if (aim > 0)
        std::printf("  (aim p99 <= %.0f ms, nothing lost: %s)", aim,
                    f.to_agent.p99 <= aim && f.lost == 0 ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    std::vector<std::string> binaries(argv + 1, argv + argc);
    if (binaries.empty()) binaries.push_back(yanchu::test::built_server_binary());
    const int seconds = env_int("LIVE_SECONDS", 10);
    bool raised = setpriority(PRIO_PROCESS, 0, kPriority) == 0;
    // With autogroup scheduling the machine's CPU is shared between sessions first, so the
    // session (this client and the services it starts) asks for the same priority.
    if (FILE* group = std::fopen("/proc/self/autogroup", "w")) {
        raised = std::fprintf(group, "%d", kPriority) > 0 && raised;
        raised = std::fclose(group) == 0 && raised;
    }
    const int agents = env_int("LIVE_AGENTS", 1);
    std::printf("%d visitors queued, %d agent(s) listening, %d s per case, latency from the time a"
                " send was due%s\n",
                kVisitors, agents, seconds, raised ? ", service and client at nice -10" : "");
    std::printf("aims: p99 send->agent <= 20 ms at 1,000 msg/s (fresh and after %zu messages),"
                " <= 50 ms at 2,000 msg/s, nothing lost; service CPU per message lower than the"
                " first build's\n",
                kHistoryMessages);
    const Case cases[] = {
        {"200 msg/s", 200, false, 0},
        {"500 msg/s", 500, false, 0},
        {"1,000 msg/s", 1000, false, 20},
        {"2,000 msg/s", 2000, false, 50},
        {"1,000 msg/s after 40,000 messages", 1000, true, 20},
    };
    bool sound = true;
    const char* only = std::getenv("LIVE_ONLY");
    for (const Case& c : cases) {
        if (only && std::strcmp(c.name, only) != 0) continue;
        std::printf("%s\n", c.name);
        for (const std::string& binary : binaries) {
            try {
                Scene scene(binary, agents);
                if (c.history) scene.write_history(kHistoryMessages, kHistoryWindow);
                Figures f = scene.open_loop(c.rate, seconds);
                print(binary, f, c.aim_p99_ms);
                sound = sound && f.lost == 0;
            } catch (const std::exception& e) {
                std::printf("  %s: failed: %s\n", binary.c_str(), e.what());
                sound = false;
            }
            std::fflush(stdout);
        }
    }
    return sound ? 0 : 1;
}
