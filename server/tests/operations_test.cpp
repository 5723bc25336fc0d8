// What an operator reads: /healthz, /metrics (checked by Prometheus's own promtool) and the
// request log, which must never carry a password, a token or a customer's words.
#include "conversation_helpers.hpp"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace yanchu::test {
namespace {

namespace fs = std::filesystem;

// promtool's verdict on a metrics text: empty when it accepts it, else what it said.
std::string promtool_findings(const std::string& metrics) {
    // The metrics go to a file in a temporary directory, and the file is fed to promtool on stdin.
    // 2>&1 captures what promtool reports on stderr. If promtool is not installed, the shell exits
    // non-zero, so the result is non-empty and the check fails.
    fs::path file = make_temp_dir("metrics") / "metrics.txt";
    std::ofstream(file) << metrics;
    std::string command = "promtool check metrics < '" + file.string() + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "promtool could not run";
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    int status = pclose(pipe);
    fs::remove_all(file.parent_path());
    return status == 0 ? "" : "promtool (status " + std::to_string(status) + "): " + out;
}

// The value of one sample line ("name{labels} value"), or -1 when the series is absent.
double sample(const std::string& metrics, const std::string& series) {
    // A line matches only when the series is followed by a space, so a series "a" does not match
    // "a_total". Labels must be written exactly as the service orders them. The -1 for an absent
    // series tells absence apart from a sample of 0.
    std::istringstream lines(metrics);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(series + " ")) return std::stod(line.substr(series.size() + 1));
    return -1;
}

class Operations : public ConversationTest {};

TEST_F(Operations, HealthzAnswersOkWithTheDatabaseAndTheMainLoop) {
    auto r = http().get("/healthz");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["status"], "ok");
    EXPECT_EQ(r.json()["database"], "ok");
    // main_loop_lag_ms is expected below 2000 on a healthy service, the same threshold the stall
    // test below crosses.
    EXPECT_LT(r.json()["main_loop_lag_ms"].get<int>(), 2000);
    EXPECT_EQ(r.header("cache-control"), "no-store");
}

TEST_F(Operations, HealthzReportsAStalledServiceThreadUntilItRecovers) {
    // A stopped process is what a service thread stuck in long work looks like from outside.
    ::kill(service().pid(), SIGSTOP);
    // The 3.5 s stop is longer than the 2000 ms lag the stalled answer must show.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    ::kill(service().pid(), SIGCONT);
    // Let the late heartbeat fire before asking.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    auto stalled = http().get("/healthz");
    EXPECT_EQ(stalled.status, 503) << stalled.body;
    EXPECT_EQ(stalled.json()["status"], "unavailable");
    EXPECT_GE(stalled.json()["main_loop_lag_ms"].get<int>(), 2000);

    HttpResult recovered;
    // Polls for up to 40 × 250 ms = 10 s until /healthz answers 200 again.
    for (int i = 0; i < 40 && recovered.status != 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        recovered = http().get("/healthz");
    }
    EXPECT_EQ(recovered.status, 200) << recovered.body;
}

// Produces one agent socket, one chat socket and one stored message. It also makes one 404 on an
// unknown path and one agent request without a token, which gets 401.
TEST_F(Operations, MetricsCountRequestsSocketsAndMessagesAndPromtoolAcceptsThem) {
    WsClient visitor, agent;
    open_agent(agent, "agent1");
    std::string id = active_conversation(visitor, "agent1");
    visitor.send({{"type", "message"}, {"content", "你好"}, {"client_msg_id", "m-1"}});
    expect_frame(visitor, "message");
    ASSERT_EQ(http().get("/api/no-such-area/4711").status, 404);
    ASSERT_EQ(http().get("/api/agent/sessions").status, 401);

    auto r = http().get("/metrics");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.header("content-type").starts_with("text/plain")) << r.header("content-type");
    EXPECT_EQ(promtool_findings(r.body), "") << r.body;

    // The one agent 200 is the accept made inside active_conversation, and the one agent 401 is
    // the request just above.
    EXPECT_EQ(sample(r.body, R"(yanchu_http_requests_total{group="agent",status="200"})"), 1)
        << "the accept" << r.body;
    EXPECT_EQ(sample(r.body, R"(yanchu_http_requests_total{group="agent",status="401"})"), 1);
    EXPECT_EQ(sample(r.body, R"(yanchu_http_requests_total{group="api_unknown",status="404"})"), 1)
        << "an unknown path must not become a series of its own";
    // The number from the unknown path must not appear in any series or label.
    EXPECT_EQ(r.body.find("4711"), std::string::npos);
    EXPECT_EQ(sample(r.body, R"(yanchu_open_sockets{kind="agent"})"), 1);
    EXPECT_EQ(sample(r.body, R"(yanchu_open_sockets{kind="chat"})"), 1);
    EXPECT_GE(sample(r.body, "yanchu_messages_stored_total"), 1);
    EXPECT_GE(sample(r.body, "yanchu_message_batch_commit_seconds_count"), 1);
    // At least 2 agent requests are timed: the accept and the 401.
    EXPECT_GE(sample(r.body, R"(yanchu_http_request_duration_seconds_count{group="agent"})"), 2);
    EXPECT_GE(sample(r.body, R"(yanchu_jobs{state="due"})"), 0);
    // This test sends no webhooks and makes no outbound calls. Expecting exactly 0, not -1, also
    // shows that these series are exported before any use.
    EXPECT_EQ(sample(r.body, R"(yanchu_webhook_deliveries_total{result="failed"})"), 0);
    EXPECT_EQ(sample(r.body, R"(yanchu_outbound_calls_total{result="ok"})"), 0);

    visitor.close();
    agent.close();
    // open starts at 2 so the loop runs at least once. It polls for up to 40 × 50 ms = 2 s until
    // both socket gauges read 0.
    double open = 2;
    for (int i = 0; i < 40 && open != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string now = http().get("/metrics").body;
        open = sample(now, R"(yanchu_open_sockets{kind="agent"})") +
               sample(now, R"(yanchu_open_sockets{kind="chat"})");
    }
    EXPECT_EQ(open, 0) << "closed sockets still counted";
}

// A service started with options of the test's choice, spoken to over HTTP and WebSocket.
class ServiceWith : public ::testing::Test {
  protected:
    // Each test gets a fresh seeded data directory and a service started with its own arguments.
    // start() must run before http() or service() is used.
    void start(std::vector<std::string> args) {
        data_ = make_seeded_data_dir();
        service_ = std::make_unique<ServiceProcess>(data_, std::move(args));
        service_->start();
        http_ = std::make_unique<HttpClient>(service_->base_url());
    }
    // The client is released before the service. On failure the service log is printed before the
    // service is stopped, then the test database and data directory are removed.
    void TearDown() override {
        http_.reset();
        if (service_ && HasFailure()) std::cerr << "--- service log ---\n" << service_->log();
        service_.reset();
        drop_test_database(data_);

        fs::remove_all(data_);
    }
    HttpClient& http() { return *http_; }
    ServiceProcess& service() { return *service_; }
    std::string ws_url(const std::string& path) {
        return "ws://127.0.0.1:" + std::to_string(service_->port()) + path;
    }
    std::string sign_in(const std::string& user, const std::string& password) {
        auto r = http().post_json("/api/login", {{"username", user}, {"password", password}});
        EXPECT_EQ(r.status, 200) << r.body;
        // Returns "" when the answer carries no token; the non-200 status has already been
        // recorded as a failure.
        return r.json().value("token", "");
    }

  private:
    fs::path data_;
    std::unique_ptr<ServiceProcess> service_;
    std::unique_ptr<HttpClient> http_;
};

// name becomes the instance name through the generator passed to INSTANTIATE_TEST_SUITE_P below.
struct MetricsAccess {
    const char* name;
    std::vector<std::string> args;
    int status;
};

class MetricsAllowed : public ServiceWith, public ::testing::WithParamInterface<MetricsAccess> {};

TEST_P(MetricsAllowed, OnlyTheOperatorsAddressesReadMetricsWhileHealthStaysOpen) {
    start(GetParam().args);
    auto metrics = http().get("/metrics");
    EXPECT_EQ(metrics.status, GetParam().status) << metrics.body;
    // A refused answer must not carry any yanchu_ series, while /healthz stays open whatever
    // --metrics-allow says.
    if (metrics.status != 200) EXPECT_EQ(metrics.body.find("yanchu_"), std::string::npos);
    EXPECT_EQ(http().get("/healthz").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, MetricsAllowed,
    ::testing::Values(MetricsAccess{"LoopbackByDefault", {}, 200},
                      MetricsAccess{"AnotherRangeOnly", {"--metrics-allow", "10.0.0.0/8"}, 403},
                      MetricsAccess{"OneAddress", {"--metrics-allow", "127.0.0.1"}, 200},
                      MetricsAccess{"AmongSeveral",
                                    {"--metrics-allow", "::1", "--metrics-allow", "127.0.0.0/8"},
                                    200}),
    [](const auto& info) { return std::string(info.param.name); });

// Signs in with passwords and works a conversation with words a customer would not want kept
// in a log file; every one of them is a secret the log must not hold.
class RequestLog : public ServiceWith, public ::testing::WithParamInterface<const char*> {
  protected:
    // Collects both passwords, both tokens, the session id, the ID number, the card digits and a
    // wrong password. Each is used in a real request before it is returned.
    std::vector<std::string> secrets_of_a_working_day() {
        std::vector<std::string> secrets = {"admin123", "agent123"};
        secrets.push_back(sign_in("admin", "admin123"));
        std::string agent_token = sign_in("agent1", "agent123");
        secrets.push_back(agent_token);

        auto chat = http().post_json("/api/chat/session", {{"source", "http://localhost/chat"},
                                                           {"customer_phone", ""},
                                                           {"lang", "zh"},
                                                           {"client_id", "c-log"},
                                                           {"session_id", ""}});
        EXPECT_EQ(chat.status, 200) << chat.body;
        std::string id = chat.json().value("session_id", "");
        secrets.push_back(id); // a conversation's id alone opens the visitor's socket
        WsClient visitor;
        EXPECT_EQ(visitor.connect(ws_url("/api/ws/chat/" + id)), 101);
        visitor.send({{"type", "transfer"}});
        // Reads up to 10 frames until transfer_result, so the conversation is waiting for an agent
        // before the accept. It stops early when no frame arrives.
        for (int i = 0; i < 10; ++i) {
            auto frame = visitor.receive();
            if (!frame || (*frame)["type"] == "transfer_result") break;
        }
        EXPECT_EQ(http().post_json("/api/agent/accept", {{"session_id", id}}, agent_token).status,
                  200);
        visitor.send({{"type", "message"},
                      {"content", "我的身份证号是 110101199003077777"},
                      {"client_msg_id", "secret-1"}});
        secrets.push_back("110101199003077777");
        auto sent = http().post_json(
            "/api/agent/message", {{"session_id", id}, {"content", "已为您核对银行卡 6222 0000"}},
            agent_token);
        EXPECT_EQ(sent.status, 200) << sent.body;
        secrets.push_back("6222 0000");
        auto wrong =
            http().post_json("/api/login", {{"username", "agent2"}, {"password", "wrong-pass-77"}});
        EXPECT_GE(wrong.status, 400) << wrong.body;
        secrets.push_back("wrong-pass-77");
        // The visitor's message is stored by now: the agent's history shows it.
        for (int i = 0; i < 20; ++i) {
            auto history = http().get("/api/agent/sessions/" + id + "/history", agent_token);
            if (history.body.find("110101199003077777") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return secrets;
    }
};

TEST_P(RequestLog, NeverHoldsPasswordsTokensOrMessageText) {
    start({"--log-format", GetParam()});
    auto secrets = secrets_of_a_working_day();
    // Waits until the log holds a "/history" request, the last kind of request made above, before
    // searching it.
    std::string log = service().log_once_it_holds("/history");
    ASSERT_NE(log.find("/api/login"), std::string::npos) << log;
    ASSERT_NE(log.find("/api/agent/message"), std::string::npos) << log;
    // Each secret must be absent from the whole log, in both formats.
    for (const std::string& secret : secrets)
        EXPECT_EQ(log.find(secret), std::string::npos) << "logged: " << secret << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Formats, RequestLog, ::testing::Values("text", "json"));

class JsonRequestLog : public ServiceWith {};

TEST_F(JsonRequestLog, EveryLineIsAnObjectNamingTheRouteStatusAndCompany) {
    start({"--log-format", "json"});
    std::string token = sign_in("agent1", "agent123");
    // Session 4711 is a concrete id, so the logged route must show the template in its place. The
    // request id from the answer header finds the matching log line.
    auto r = http().get("/api/agent/sessions/4711/history", token);
    std::string request_id = r.header("x-request-id");
    ASSERT_FALSE(request_id.empty());
    std::string log = service().log_once_it_holds(request_id);

    std::optional<nlohmann::json> line_of_request;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // Parsing without exceptions turns a bad line into a non-object value. The assertion then
        // reports the line itself.
        auto parsed = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << "not a JSON line: " << line;
        EXPECT_TRUE(parsed.contains("time") && parsed.contains("level")) << line;
        if (parsed.value("request_id", "") == request_id) line_of_request = parsed;
    }
    ASSERT_TRUE(line_of_request) << log;
    const nlohmann::json& l = *line_of_request;
    EXPECT_EQ(l["method"], "GET");
    EXPECT_EQ(l["route"], "/api/agent/sessions/{session_id}/history") << l;
    EXPECT_EQ(l["status"], r.status);
    EXPECT_TRUE(l["company_id"].is_number_integer() && l["company_id"].get<int>() > 0) << l;
    EXPECT_TRUE(l["duration_ms"].is_number());
    // Answers with a status of 400 or more are logged at "warning", and others at "info".
    EXPECT_EQ(l["level"], r.status >= 400 ? "warning" : "info");
}

} // namespace
} // namespace yanchu::test
