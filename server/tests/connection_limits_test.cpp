// What one connection may cost the service: refused WebSocket handshakes close their socket,
// bodies are capped by route while they arrive (announced or chunked), half-sent requests, idle
// connections and trickled bodies are dropped after their time-outs, every connection's
// descriptor is released however it ends, and one address holds a limited number at once.
#include "core/accounts.hpp"
#include "core/auth.hpp"
#include "service_fixture.hpp"

#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace yanchu::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A plain TCP connection to the service, to send exactly the bytes a hostile client would.
class RawConnection {
  public:
    explicit RawConnection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("connect failed");
    }
    ~RawConnection() {
        // fd_ is -1 after shut(), so the socket is never closed twice.
        if (fd_ >= 0) close(fd_);
    }
    // False once the service has closed or reset the connection.
    bool send_all(std::string_view data) {
        // send may accept only part of the buffer, so each pass drops the bytes already sent and
        // retries until the view is empty.
        while (!data.empty()) {
            // MSG_NOSIGNAL makes a write to a connection the service has closed return an error
            // instead of raising SIGPIPE, which would kill the whole test process.
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            // Zero or an error ends the attempt; whatever was sent before stays sent.
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Everything the service sends until it closes the connection or `timeout` passes.
    std::string read_until_closed(std::chrono::milliseconds timeout, bool* closed = nullptr) {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The time left is recomputed on every pass, so the total wait stays within `timeout`
            // however many reads succeed.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            // A poll time-out or error ends the wait with the connection reported as still open.
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // recv returns 0 on an orderly close and a negative value on a reset; both count as
            // closed.
            if (n <= 0) {
                if (closed) *closed = true;
                return out;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
        // Reached only when the deadline passed or poll failed, so the connection counts as open.
        if (closed) *closed = false;
        return out;
    }
    // One whole answer with a Content-Length body, the connection left open.
    std::string read_answer(std::chrono::milliseconds timeout = 3s) {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            // The answer is complete once the head has ended and the body is as long as announced:
            // a head ending at offset 100 with "Content-Length: 20" is whole at 124 bytes.
            auto head_end = out.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                auto at = out.find("Content-Length: ");
                // `at + 16` skips the 16 characters of "Content-Length: " and stoul stops at the
                // CR after the digits; the search is case-sensitive, and no such header means a
                // body of 0.
                std::size_t length = at == std::string::npos ? 0 : std::stoul(out.substr(at + 16));
                if (out.size() >= head_end + 4 + length) break;
            }
            pollfd p{fd_, POLLIN, 0};
            // Short 50 ms polls keep rechecking both the deadline and the completeness test; a
            // quiet poll just loops.
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            // A close or error returns whatever has arrived, which may be a partial answer.
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }
    void shut() {
        // Closing from the client side early; fd_ = -1 keeps the destructor from closing the
        // number again.
        close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Counts the entries of Linux's /proc/<pid>/fd, one per open descriptor of that process.
int open_descriptors(int pid) {
    int n = 0;
    for ([[maybe_unused]] const auto& e :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++n;
    return n;
}

// The service's descriptor count once it has settled at or under `limit` (or after 5 s).
int descriptors_settled(int pid, int limit) {
    int n = open_descriptors(pid);
    // The service may release a socket a little after the client sees it close, so the count is
    // polled every 50 ms, up to 100 times; the last count is returned even if it is still above
    // `limit`.
    for (int i = 0; i < 100 && n > limit; ++i) {
        std::this_thread::sleep_for(50ms);
        n = open_descriptors(pid);
    }
    return n;
}

// A whole request the tests expect to be answered 401 without a session, so it needs no login.
constexpr const char* kAskUsage = "GET /api/billing/usage HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Peak resident memory of a process in KiB.
long peak_memory_kib(int pid) {
    // VmHWM is the high-water mark of resident memory and never falls, so a before/after
    // difference shows the peak reached in between; -1 means the line was not found.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return -1;
}

std::string handshake(const std::string& path) {
    // A complete upgrade request with a fixed key; only the path differs between cases.
    return "GET " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

using ConnectionLimits = ServiceTest;

TEST_F(ConnectionLimits, RefusedWebSocketHandshakesLeaveNoOpenSocket) {
    const int before = open_descriptors(service().pid());
    // A forged token, no token, and a path with no socket route; 40 rounds of each would leave
    // about 120 extra descriptors if refused sockets stayed open.
    for (const std::string path :
         {"/api/agent/ws/agent?token=forged", "/api/agent/ws/agent", "/api/ws/nowhere"}) {
        for (int i = 0; i < 40; ++i) {
            RawConnection c(service().port());
            ASSERT_TRUE(c.send_all(handshake(path)));
            bool closed = false;
            std::string answer = c.read_until_closed(3s, &closed);
            // Any 40x status passes, since the three paths may be refused with different codes.
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 40")) << path << ": " << answer;
            // The service ends the connection itself after its refusal.
            EXPECT_TRUE(closed) << path;
        }
    }
    std::this_thread::sleep_for(300ms);
    // Two descriptors of slack are allowed over the starting count.
    EXPECT_LE(open_descriptors(service().pid()), before + 2);
    // The service must still answer ordinary requests after the refusals.
    EXPECT_EQ(http().get("/api/billing/usage").status, 401);
}

TEST_F(ConnectionLimits, AnOversizedChunkedBodyIsCutOffWhileItArrives) {
    const long peak_before = peak_memory_kib(service().pid());
    RawConnection c(service().port());
    ASSERT_TRUE(c.send_all("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // Each chunk is its size in hex, CRLF, the data, CRLF: 64 × 1024 = 65536 gives the size line
    // "10000\r\n".
    const std::string chunk(64 * 1024, 'x');
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
    const std::string framed = size_line + chunk + "\r\n";
    std::size_t sent = 0;
    // 96 MiB unless the service stops reading first.
    while (sent < 96u * 1024 * 1024 && c.send_all(framed))
        sent += chunk.size();
    // Stopping under 32 MiB shows the cap acts while the body arrives, not after it has all been
    // read.
    EXPECT_LT(sent, 32u * 1024 * 1024) << "the service kept reading";
    std::string answer = c.read_until_closed(2s);
    // A reset can overtake the 413, so an empty answer is accepted; any answer that did arrive
    // must be the 413.
    if (!answer.empty()) EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;

    // Peak growth under 32 MiB shows the refused body was not buffered in memory.
    const long growth_kib = peak_memory_kib(service().pid()) - peak_before;
    EXPECT_LT(growth_kib, 32 * 1024) << "peak memory grew by " << growth_kib << " KiB";
    // A fresh login is still parsed and answered with 400, so the cut connection left the service
    // working.
    EXPECT_EQ(http().post_json("/api/login", {{"username", "admin"}, {"password", "x"}}).status,
              400);
}

TEST_F(ConnectionLimits, AnAnnouncedOversizedBodyIsRefusedBeforeItIsRead) {
    // One route with a JSON body and one upload route, each announcing a length above its cap,
    // with the detail text the refusal must contain.
    struct Case {
        const char* path;
        const char* content_type;
        std::size_t length;
        const char* detail;
    };
    for (const Case& k : {Case{"/api/login", "application/json", 1024u * 1024 * 1024,
                               "请求内容过大，不能超过 1 MB"},
                          Case{"/api/chat/upload", "multipart/form-data; boundary=x",
                               200u * 1024 * 1024, "文件过大，单个文件不能超过 50 MB"}}) {
        RawConnection c(service().port());
        // Only the head and one body byte are sent, so the 413 has to come from the announced
        // Content-Length alone, with the connection closed rather than left waiting for the rest.
        ASSERT_TRUE(c.send_all(std::string("POST ") + k.path +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + k.content_type +
                               "\r\nContent-Length: " + std::to_string(k.length) + "\r\n\r\n{"));
        bool closed = false;
        std::string answer = c.read_until_closed(3s, &closed);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << k.path << ": " << answer;
        EXPECT_NE(answer.find(k.detail), std::string::npos) << answer;
        EXPECT_TRUE(closed) << k.path;
    }
}

TEST_F(ConnectionLimits, ABodyJustUnderTheCapIsStillRead) {
    // A JSON body of nearly 1 MiB is parsed (and refused for its content, not its size).
    std::string big =
        R"({"username":")" + std::string(1024 * 1024 - 64, 'a') + R"(","password":"x"})";
    auto r = http().request("POST", "/api/login", big, "application/json");
    // 400 shows the body was read and judged by its content, not refused for size.
    EXPECT_EQ(r.status, 400) << r.body.substr(0, 200);
    auto over =
        http().request("POST", "/api/login", big + std::string(100, ' '), "application/json");
    EXPECT_EQ(over.status, 413);
}

TEST_F(ConnectionLimits, AChunkedUploadIsStoredFromDisk) {
    // 8 MiB through chunked encoding: accepted, stored whole, and no spool file stays behind.
    const std::string data = "%PDF-1.7\n" + std::string(8 * 1024 * 1024, 'p');
    const std::string boundary = "b0undary";
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.pdf\"\r\n"
                       "Content-Type: application/pdf\r\n\r\n" +
                       data + "\r\n--" + boundary + "--\r\n";
    RawConnection c(service().port());
    std::string head =
        "POST /api/chat/upload HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service().port()) +
        "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=" + boundary +
        "\r\nTransfer-Encoding: chunked\r\n\r\n";
    ASSERT_TRUE(c.send_all(head));
    // 100000-byte chunks carry the size line "186a0"; the last chunk is whatever remains.
    for (std::size_t at = 0; at < body.size(); at += 100000) {
        std::string part = body.substr(at, 100000);
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
        ASSERT_TRUE(c.send_all(size_line + part + "\r\n"));
    }
    // The zero-size chunk ends the body; without it the service would keep waiting for more.
    ASSERT_TRUE(c.send_all("0\r\n\r\n"));
    std::string answer = c.read_until_closed(20s);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
    // Parsing with exceptions off returns a discarded value on bad JSON, which the is_object check
    // below rejects.
    auto json = nlohmann::json::parse(answer.substr(answer.find("\r\n\r\n") + 4), nullptr, false);
    ASSERT_TRUE(json.is_object()) << answer;
    EXPECT_EQ(json["size"], data.size());
    auto served = http().get(json["url"].get<std::string>());
    EXPECT_EQ(served.body.size(), data.size());
    // The full comparison catches changed bytes that an equal size would miss.
    EXPECT_TRUE(served.body == data);
    fs::path incoming = service().data_dir() / "incoming";
    // The incoming directory may be absent, but if present it must be empty once the upload is
    // stored.
    EXPECT_TRUE(!fs::exists(incoming) || fs::is_empty(incoming));
}

struct Departure {
    const char* name;
    // 0 means the client connects and closes without sending anything.
    int answers; // answered on the connection before the client closes it
};

class ClientClosedConnections : public ServiceTest,
                                public ::testing::WithParamInterface<Departure> {};

TEST_P(ClientClosedConnections, ReleaseTheirDescriptors) {
    const int before = open_descriptors(service().pid());
    // Each connection closes when `c` goes out of scope at the end of the iteration, after 0, 1 or
    // 2 answered requests.
    for (int i = 0; i < 200; ++i) {
        RawConnection c(service().port());
        for (int k = 0; k < GetParam().answers; ++k) {
            ASSERT_TRUE(c.send_all(kAskUsage));
            std::string answer = c.read_answer();
            ASSERT_TRUE(answer.starts_with("HTTP/1.1 401")) << i << ": " << answer;
        }
    }
    // Waits for the count to fall back within two of the starting count, since closes reach the
    // service asynchronously.
    const int after = descriptors_settled(service().pid(), before + 2);
    EXPECT_LE(after, before + 2) << "descriptors before: " << before;
    EXPECT_EQ(http().get("/api/billing/usage").status, 401);
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientClosedConnections,
                         ::testing::Values(Departure{"before_a_request", 0},
                                           Departure{"after_one_answer", 1},
                                           Departure{"after_two_answers", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A service that lets one address hold four connections at once.
class ConnectionCap : public ::testing::Test {
  protected:
    // Each test passes its own flags, so the service is started from the test body rather than
    // from SetUp.
    void start(std::vector<std::string> args) {
        data_ = make_seeded_data_dir();
        service_ = std::make_unique<ServiceProcess>(data_, std::move(args));
        service_->start();
    }
    void TearDown() override {
        // The service is stopped before its database is dropped and its data directory removed.
        service_.reset();
        drop_test_database(data_);

        fs::remove_all(data_);
    }
    // Connections whose request has begun but not ended.
    std::vector<std::unique_ptr<RawConnection>> hold(int count) {
        std::vector<std::unique_ptr<RawConnection>> held;
        for (int i = 0; i < count; ++i) {
            held.push_back(std::make_unique<RawConnection>(service_->port()));
            // Only the request line is sent, with no blank line ending the head, so each
            // connection stays open with a request in progress.
            EXPECT_TRUE(held.back()->send_all("GET /api/billing/usage HTTP/1.1\r\n"));
        }
        return held;
    }
    fs::path data_;
    std::unique_ptr<ServiceProcess> service_;
};

TEST_F(ConnectionCap, OneConnectionTooManyIsEndedAtOnceUntilAnotherCloses) {
    start({"--max-connections-per-address", "4"});
    auto held = hold(4);
    RawConnection fifth(service_->port());
    // The send result is not checked: the service may already have closed this fifth connection.
    fifth.send_all(kAskUsage);
    bool closed = false;
    std::string answer = fifth.read_until_closed(2s, &closed);
    EXPECT_TRUE(closed);
    // The service may close before or after writing its refusal; an empty answer passes, and any
    // answer must be a 429.
    if (!answer.empty()) EXPECT_TRUE(answer.starts_with("HTTP/1.1 429")) << answer;

    // Destroying the last held connection closes its socket, freeing one of the four places.
    held.pop_back();
    // The freed place goes to the next connection once the service has seen the close.
    std::string next;
    // Up to 20 tries, 100 ms apart, give the service about 2 s to notice the close before the
    // freed place must be usable.
    for (int i = 0; i < 20 && !next.starts_with("HTTP/1.1 401"); ++i) {
        std::this_thread::sleep_for(100ms);
        RawConnection c(service_->port());
        c.send_all(kAskUsage);
        next = c.read_answer(1s);
    }
    EXPECT_TRUE(next.starts_with("HTTP/1.1 401")) << next;
}

struct Exemption {
    const char* name;
    std::vector<std::string> args;
};

// Addresses the cap leaves alone: an unlimited one, and a trusted proxy, whose connections
// carry many clients.
class UncappedAddress : public ConnectionCap, public ::testing::WithParamInterface<Exemption> {};

TEST_P(UncappedAddress, HoldsMoreConnectionsThanTheCap) {
    std::vector<std::string> args = {"--max-connections-per-address", "4"};
    // The exemption flags follow the cap, so the service sees the cap of four and the exemption
    // together.
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    start(args);
    // Eight held connections are twice the cap; the ninth must still get a full answer.
    auto held = hold(8);
    RawConnection ninth(service_->port());
    ASSERT_TRUE(ninth.send_all(kAskUsage));
    std::string answer = ninth.read_answer();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
}

INSTANTIATE_TEST_SUITE_P(
    Exemptions, UncappedAddress,
    ::testing::Values(Exemption{"Unlimited", {"--unlimited-address", "127.0.0.1"}},
                      Exemption{"TrustedProxy", {"--trusted-proxy", "127.0.0.0/8"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A service with one-second time-outs (and a three-second body deadline), to see them act.
class TimeOuts : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = make_seeded_data_dir();
        service_ = std::make_unique<ServiceProcess>(
            data_, std::vector<std::string>{"--header-timeout", "1", "--body-timeout", "1",
                                            "--body-deadline", "3"});
        service_->start();
    }
    void TearDown() override {
        service_.reset();
        drop_test_database(data_);

        fs::remove_all(data_);
    }
    fs::path data_;
    std::unique_ptr<ServiceProcess> service_;
};

struct Stall {
    const char* name;
    std::string sent; // what the client sends before it stops
};

class StalledConnection : public TimeOuts, public ::testing::WithParamInterface<Stall> {};

TEST_P(StalledConnection, IsClosedByTheService) {
    RawConnection c(service_->port());
    ASSERT_TRUE(c.send_all(GetParam().sent));
    bool closed = false;
    auto started = std::chrono::steady_clock::now();
    // Waits up to 6 s for the service to close the connection.
    c.read_until_closed(6s, &closed);
    EXPECT_TRUE(closed) << "still open after 6 s";
    // Closing within 5 s shows a time-out ended the connection, not the 6 s wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledConnection,
    ::testing::Values(Stall{"idle", ""},
                      Stall{"half_sent_headers", "GET /api/billing/usage HTTP/1.1\r\nHost: 1"},
                      Stall{"stalled_body", "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                            "Content-Type: application/json\r\n"
                                            "Content-Length: 100\r\n\r\n{\"user"},
                      Stall{"idle_after_an_answer",
                            "GET /api/billing/usage HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimeOuts, ALiveSocketOutlastsTheTimeOuts) {
    db::Database db(database_location(data_));
    // A session for agent1 opened directly in the database, so the socket can authenticate.
    std::string token = issue_session(db, *user_id_by_name(db, "agent1"), 3600);
    WsClient agent;
    // 101 is Switching Protocols: the upgrade was accepted.
    ASSERT_EQ(agent.connect("ws://127.0.0.1:" + std::to_string(service_->port()) +
                            "/api/agent/ws/agent?token=" + token),
              101);
    // Three seconds of receiving outlast the one-second time-outs several times over; frames or
    // none, the socket must stay open.
    auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until)
        agent.receive(100ms);
    EXPECT_FALSE(agent.is_closed());
}

TEST_F(TimeOuts, AKeptAliveConnectionServesRequestsWithinTheTimeOut) {
    RawConnection c(service_->port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.send_all("GET /api/billing/usage HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        // With no close, the read returns after 400 ms with the answer; adding the 300 ms sleep
        // gives about 700 ms between requests, under the one-second time-out.
        std::string answer = c.read_until_closed(400ms);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << i << ": " << answer;
        std::this_thread::sleep_for(300ms);
    }
}

TEST_F(TimeOuts, IdleConnectionsCutByTheServiceReleaseTheirDescriptors) {
    const int before = open_descriptors(service_->pid());
    std::vector<std::unique_ptr<RawConnection>> idle;
    // 50 connections each served one answer and then left open.
    for (int i = 0; i < 50; ++i) {
        idle.push_back(std::make_unique<RawConnection>(service_->port()));
        ASSERT_TRUE(idle.back()->send_all(kAskUsage));
        ASSERT_TRUE(idle.back()->read_answer().starts_with("HTTP/1.1 401")) << i;
    }
    // The clients keep their ends open: the service alone ends each connection.
    for (auto& c : idle) {
        bool closed = false;
        c->read_until_closed(4s, &closed);
        EXPECT_TRUE(closed);
    }
    // Waits for the service's descriptors to fall back within two of the starting count.
    const int after = descriptors_settled(service_->pid(), before + 2);
    EXPECT_LE(after, before + 2) << "descriptors before: " << before;
}

TEST_F(TimeOuts, ABodyTrickledWithinThePauseLimitIsCutAtTheDeadline) {
    RawConnection c(service_->port());
    ASSERT_TRUE(c.send_all("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n"));
    const auto started = std::chrono::steady_clock::now();
    std::string answer;
    bool closed = false;
    // One byte every 400 ms: never a pause of a second.
    while (!closed && std::chrono::steady_clock::now() - started < 8s && c.send_all("{"))
        answer += c.read_until_closed(400ms, &closed);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << answer;
    EXPECT_NE(answer.find("请求内容未能在 3 秒内传完"), std::string::npos) << answer;
    // The deadline is 3 s; 2.5 s to 5 s allows for timing slack either way.
    EXPECT_GE(took, 2500ms);
    EXPECT_LT(took, 5s);
}

} // namespace
} // namespace yanchu::test
