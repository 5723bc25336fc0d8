/*
 * Implements the open loop and the priority and environment helpers. The constructor opens the
 * agent sockets and kVisitors chat sessions, each asking for a transfer. It puts every socket and
 * one timerfd on a single epoll and drains the setup frames. write_history and open_loop reset
 * per-stretch state, then send frames whose content carries the message index. They pump epoll
 * while on_frame matches echoes and agents' new_message frames back to messages_ by that index,
 * counting a message as answered once both have arrived. open_loop then turns the per-message
 * times and CPU counters into Figures.
 */
#include "live_scene.hpp"

#include "service_bench.hpp"
#include "service_fixture.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/timerfd.h>

namespace yanchu::bench {

namespace {

// Time allowed after the last send; a message still incomplete after it counts as lost.
constexpr auto kGrace = std::chrono::seconds(3);
constexpr int kPriority = -10;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Index floor(p·n) is clamped to the last element: with 2,000 values p 0.99 takes index 1980, and
// with one value every percentile is that value. An empty input gives zeros.
Percentiles percentiles(std::vector<double> v) {
    if (v.empty()) return {};
    std::sort(v.begin(), v.end());
    auto at = [&](double p) {
        return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
    };
    return {at(0.50), at(0.99), v.back()};
}

} // namespace

bool raise_priority() {
    // PRIO_PROCESS with id 0 means this process.
    bool raised = setpriority(PRIO_PROCESS, 0, kPriority) == 0;
    // With autogroup scheduling the machine's CPU is shared between sessions first, so the
    // session (this client and the services it starts) asks for the same priority.
    if (FILE* group = std::fopen("/proc/self/autogroup", "w")) {
        // The write is evaluated before `&& raised`, so it is attempted even when setpriority
        // failed; the result is true only if all three steps succeed.
        raised = std::fprintf(group, "%d", kPriority) > 0 && raised;
        raised = std::fclose(group) == 0 && raised;
    }
    return raised;
}

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    // atoi yields 0 for non-numeric text, so text, zero and negative values all fall back.
    return v && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

void raise_priority_of(int pid) {
    // Failure is ignored, as it is without privilege.
    setpriority(PRIO_PROCESS, static_cast<id_t>(pid), kPriority);
}

Scene::Scene(Endpoints endpoints, const std::vector<std::string>& agent_tokens)
    : endpoints_(std::move(endpoints)) {
    // Sessions are created on the visitor port and agents connect on the agent port; in the relay
    // deployment these are different instances.
    test::HttpClient http("http://127.0.0.1:" + std::to_string(endpoints_.visitor_port));
    for (const std::string& token : agent_tokens)
        agents_.push_back(std::make_unique<RawSocket>(endpoints_.agent_port,
                                                      "/api/agent/ws/agent?token=" + token));
    for (int v = 0; v < kVisitors; ++v) {
        auto r = http.post_json("/api/chat/session", {{"source", "http://bench/chat"},
                                                      {"client_id", "live" + std::to_string(v)},
                                                      {"lang", "zh"}});
        if (r.status != 200) throw std::runtime_error("no chat session: " + r.body);
        auto socket = std::make_unique<RawSocket>(
            endpoints_.visitor_port, "/api/ws/chat/" + r.json()["session_id"].get<std::string>());
        // The transfer request puts each conversation in the queue the agents listen to.
        socket->send(R"({"type":"transfer"})");
        visitors_.push_back(std::move(socket));
    }
    epoll_ = epoll_create1(0);
    timer_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK);
    // The timer is registered with a null pointer, which is how pump_once tells it from a socket.
    add(timer_, nullptr);
    for (auto& s : agents_)
        add(s->fd(), s.get());
    for (auto& s : visitors_)
        add(s->fd(), s.get());
    // Set-up frames (transfer answers, queued-conversation notices) are read and dropped.
    pump(Clock::now() + std::chrono::seconds(1), [] { return false; });
}

Scene::~Scene() {
    // Sockets are closed before the epoll descriptor they are registered on.
    agents_.clear();
    visitors_.clear();
    close(timer_);
    close(epoll_);
}

double Scene::service_cpu_ms() const {
    double total = 0;
    for (int pid : endpoints_.service_pids)
        total += cpu_ms(pid);
    return total;
}

template <typename Done> void Scene::pump(Clock::time_point until, Done done) {
    while (!done() && Clock::now() < until)
        pump_once(static_cast<int>(std::max<double>(1, ms(until - Clock::now()))));
}

// Writes `count` messages, at most `window` unanswered at a time, as earlier history.
void Scene::write_history(std::size_t count, std::size_t window) {
    reset();
    std::size_t next = 0;
    while (answered_ < count) {
        // Keeps the window full: with a window of 400 and 100 answered, sends continue until
        // `next` reaches 500.
        while (next < count && next - answered_ < window)
            send(next++, Clock::now());
        std::size_t before = answered_;
        pump(Clock::now() + std::chrono::seconds(30),
             [&] { return answered_ >= count || (next < count && next - answered_ < window); });
        // Throws only when a whole 30 s wait brought no new answer.
        if (answered_ == before) throw std::runtime_error("history: no answer for 30 s");
    }
}

// Sends at `rate` a second for `seconds`, each message due at its own time.
Figures Scene::open_loop(int rate, int seconds) {
    reset();
    // At 1,000/s for 10 s: 10,000 messages, one every 1,000,000 ns. At 3,000/s the interval
    // truncates to 333,333 ns.
    const std::size_t total = static_cast<std::size_t>(rate) * seconds;
    const auto interval = std::chrono::nanoseconds(1'000'000'000LL / rate);
    // CPU baselines, so only this stretch's use is counted.
    double service_cpu = service_cpu_ms(), client_cpu = cpu_ms(0);
    const auto start = Clock::now();
    std::size_t next = 0;
    while (next < total) {
        auto now = Clock::now();
        while (next < total && start + interval * static_cast<long>(next) <= now) {
            // A message is stamped with its due time, not the send time, so any lag in this client
            // shows up in the latency.
            send(next, start + interval * static_cast<long>(next));
            ++next;
        }
        if (next < total) arm(start + interval * static_cast<long>(next));
        // Blocks until a socket is readable or the timer for the next due send fires.
        pump_once(-1);
    }
    // Stragglers until everything is answered or the grace period ends.
    pump(Clock::now() + kGrace, [&] { return answered_ >= total; });
    Figures f;
    f.seconds = ms(Clock::now() - start) / 1000.0;
    // CPU milliseconds ×1000 / messages gives microseconds per message.
    f.service_us_per_message = 1000.0 * (service_cpu_ms() - service_cpu) / total;
    // The fraction of one core the client used over the whole stretch.
    f.client_cpu_share = (cpu_ms(0) - client_cpu) / (f.seconds * 1000.0);
    std::vector<double> to_agent, echo;
    for (const Message& m : messages_) {
        // A message counts only with its echo and a frame at every agent; refused and unanswered
        // messages fall into `lost`.
        bool whole =
            m.echo != Clock::time_point{} && m.agent_frames == static_cast<int>(agents_.size());
        if (!whole) {
            ++f.lost;
            continue;
        }
        echo.push_back(ms(m.echo - m.due));
        // last_agent is already measured from the due time.
        to_agent.push_back(ms(m.last_agent));
    }
    std::error_code ec;
    if (!endpoints_.wal.empty())
        f.wal_mb = static_cast<double>(std::filesystem::file_size(endpoints_.wal, ec)) / (1 << 20);
    f.sent = total;
    f.refused = refused_;
    f.to_agent = percentiles(std::move(to_agent));
    f.echo = percentiles(std::move(echo));
    return f;
}

void Scene::add(int fd, RawSocket* socket) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = socket;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev);
}

// Client ids are unique per conversation: a later stretch must not repeat an earlier one's.
void Scene::reset() {
    ++stretch_;
    messages_.clear();
    answered_ = 0;
    refused_ = 0;
}

void Scene::send(std::size_t n, Clock::time_point due) {
    // The index in messages_ equals n because reset clears the vector and both callers send n from
    // 0 in order.
    messages_.push_back({due});
    char frame[160];
    std::snprintf(frame, sizeof frame,
                  R"({"type":"message","content":"live %zu","client_msg_id":"%08x%024zx"})", n,
                  stretch_, n);
    // Round robin: message n goes to visitor n % 200.
    visitors_[n % visitors_.size()]->send(frame);
}

void Scene::arm(Clock::time_point when) {
    // TFD_TIMER_ABSTIME takes a CLOCK_MONOTONIC time, and steady_clock's count since its epoch is
    // used as that time.
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
    itimerspec spec{};
    spec.it_value.tv_sec = ns.count() / 1'000'000'000;
    spec.it_value.tv_nsec = ns.count() % 1'000'000'000;
    timerfd_settime(timer_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

// The message a frame's content names, or null.
Scene::Message* Scene::message_of(const nlohmann::json& frame) {
    auto content = frame.find("content");
    if (content == frame.end() || !content->is_string()) return nullptr;
    const std::string& text = content->get_ref<const std::string&>();
    if (!text.starts_with("live ")) return nullptr;
    std::size_t n = std::strtoull(text.c_str() + 5, nullptr, 10);
    // Indices beyond this stretch's messages give null.
    return n < messages_.size() ? &messages_[n] : nullptr;
}

void Scene::on_frame(bool from_agent, std::string_view text) {
    // The arrival time is taken before parsing, so parse cost is not charged to the service.
    auto now = Clock::now();
    // Parsing without exceptions gives a discarded value on bad input, which the object check then
    // drops.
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
        // `answered_` rises once per message, on whichever arrives last: the final agent frame
        // here, or the echo below.
        if (++m->agent_frames == static_cast<int>(agents_.size())) {
            m->last_agent = now - m->due;
            if (m->echo != Clock::time_point{}) ++answered_;
        }
    } else if (!from_agent && type == "message" && frame.value("echo", false)) {
        // Only the first echo is recorded.
        if (m->echo == Clock::time_point{}) {
            m->echo = now;
            if (m->agent_frames == static_cast<int>(agents_.size())) ++answered_;
        }
    }
}

void Scene::pump_once(int timeout_ms) {
    epoll_event events[64];
    int n = epoll_wait(epoll_, events, 64, timeout_ms);
    for (int i = 0; i < n; ++i) {
        auto* socket = static_cast<RawSocket*>(events[i].data.ptr);
        if (!socket) {
            std::uint64_t expirations;
            // The timer is nonblocking, so reading stops once its expirations are drained; it only
            // needs to wake the loop.
            while (read(timer_, &expirations, sizeof expirations) > 0) {
            }
            continue;
        }
        // Agent or visitor is told by which list holds the socket's pointer.
        bool from_agent = std::any_of(agents_.begin(), agents_.end(),
                                      [&](const auto& a) { return a.get() == socket; });
        if (!socket->read_frames([&](std::string_view t) { on_frame(from_agent, t); }))
            throw std::runtime_error("the service closed a socket");
        // Writes out whatever the socket has queued after its frames are read.
        socket->flush();
    }
}

} // namespace yanchu::bench
