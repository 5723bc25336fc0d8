// The api node through the real outbound client against a small HTTP server on loopback:
// time-out, retries counted by the server, a non-2xx answer, a non-JSON answer.
#include "core/outbound_http.hpp"
#include "flows/engine.hpp"
#include "outbound_wait.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace yanchu::flows {
namespace {

using nlohmann::json;

// Answers every request with `status` and `body` after `delay_ms`, counting requests.
class LoopbackServer {
  public:
    // Binding port 0 lets the kernel choose a free port, which getsockname reads back. The serving
    // thread starts only after listen, so url() is usable at once.
    LoopbackServer(int status, std::string body, int delay_ms = 0)
        : status_(status), body_(std::move(body)), delay_ms_(delay_ms) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(fd_, 16);
        thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        // shutdown makes the blocked accept fail, so serve returns and join can finish.
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string url(const std::string& path = "/q") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int hits() const { return hits_; }
    std::string last_request() const { return last_; }

  private:
    // Handles one request per connection and closes it, as its Connection: close header says.
    void serve() {
        while (!stop_) {
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buf[4096];
            // Read the head and a body of Content-Length bytes.
            while (true) {
                ssize_t n = recv(client, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
                auto head_end = request.find("\r\n\r\n");
                if (head_end == std::string::npos) continue;
                std::size_t length = 0;
                auto cl = request.find("Content-Length: ");
                // 16 is the length of "Content-Length: "; only these two spellings of the header
                // are recognised.
                if (cl == std::string::npos) cl = request.find("content-length: ");
                if (cl != std::string::npos && cl < head_end)
                    length = std::stoul(request.substr(cl + 16));
                // Stops once the head and body are in: with the blank line at 100 and a length of
                // 20, that takes 124 bytes.
                if (request.size() >= head_end + 4 + length) break;
            }
            ++hits_;
            last_ = request;
            // Delays the answer so a client time-out can fire first.
            if (delay_ms_) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
            std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                                 " X\r\nContent-Length: " + std::to_string(body_.size()) +
                                 "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n" +
                                 body_;
            // MSG_NOSIGNAL stops a client that already hung up from raising SIGPIPE in the test
            // process.
            send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    int status_;
    std::string body_;
    int delay_ms_;
    std::atomic<int> hits_{0};
    std::atomic<bool> stop_{false};
    std::string last_;
    std::thread thread_;
};

// Builds a start→api graph and runs it through the real outbound client. done is set only by
// run_flow's completion callback, which wait_for waits on. EngineFacts supplies "兜底回复", the reply
// the time-out case expects.
RunState run_api(const json& config, const std::string& text = "查订单 \"A-1\"") {
    json nodes = json::array(
        {{{"id", "s"}, {"type", "start"}}, {{"id", "a"}, {"type", "api"}, {"config", config}}});
    json edges = json::array({{{"id", "e"}, {"source", "s"}, {"target", "a"}, {"label", ""}}});
    FlowGraph g = parse_graph(nodes, edges);
    RunState run = begin_run(g, text);
    EngineCalls calls;
    calls.http = [](const OutboundRequest& r, std::function<void(OutboundResponse)> reply) {
        send_outbound(r, std::move(reply));
    };
    std::optional<bool> done;
    run_flow(g, run, EngineFacts{"", std::nullopt, "兜底回复"}, calls, [&] { done = true; });
    test::wait_for(done);
    return run;
}

class ApiNode : public ::testing::Test {
  protected:
    // Loopback is a private address, so outbound requests to it are allowed only while these tests
    // run.
    void SetUp() override { allow_private_targets(true); }
    void TearDown() override { allow_private_targets(false); }
};

TEST_F(ApiNode, SendsTheResolvedRequestAndUsesTheJsonAnswer) {
    LoopbackServer server(200, R"({"order":{"state":"已发货"}})");
    // {customer} takes the trigger text: percent-encoded in the URL, JSON-escaped in the body.
    // {a.json.order.state} reads node a's parsed answer.
    RunState run = run_api({{"url", server.url("/q?o={customer}")},
                            {"method", "POST"},
                            {"body", R"({"q":"{customer}"})"},
                            {"success_text", "状态：{a.json.order.state}"}});
    EXPECT_EQ(reply_text(run), "状态：已发货");
    EXPECT_EQ(server.hits(), 1);
    std::string req = server.last_request();
    EXPECT_NE(req.find("POST /q?o=%E6%9F%A5%E8%AE%A2%E5%8D%95%20%22A-1%22 "), std::string::npos)
        << req;
    EXPECT_NE(req.find(R"({"q":"查订单 \"A-1\""})"), std::string::npos) << req;
    EXPECT_EQ(run.steps.back()["status"], 200);
}

TEST_F(ApiNode, NonJsonAnswerIsSentAsItIs) {
    LoopbackServer server(200, "订单已签收");
    RunState run = run_api({{"url", server.url()}});
    EXPECT_EQ(reply_text(run), "订单已签收");
}

TEST_F(ApiNode, NonSuccessIsRetriedAsConfiguredThenFallsBack) {
    LoopbackServer server(500, "oops");
    RunState run = run_api({{"url", server.url()}, {"retries", 2}, {"fallback", "稍后再试"}});
    // retries 2 means 1 first attempt + 2 retries = 3 requests.
    EXPECT_EQ(server.hits(), 3);
    EXPECT_EQ(reply_text(run), "稍后再试");
    EXPECT_EQ(run.steps.back()["status"], 500);
    EXPECT_EQ(run.steps.back()["attempts"], 3);
}

TEST_F(ApiNode, TimeOutGivesTheFallbackWithTheError) {
    LoopbackServer server(200, "late", 5000);
    auto started = std::chrono::steady_clock::now();
    // The server waits 5 s and the node's time-out is 1 s; the 4 s bound shows the node's own
    // time-out was used.
    RunState run = run_api({{"url", server.url()}, {"timeout", 1}});
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::milliseconds(4000)) << "the node's time-out of 1 s was used";
    // The node has no fallback of its own, so the engine's fallback text is used, and the run
    // still completes.
    EXPECT_EQ(reply_text(run), "兜底回复");
    EXPECT_FALSE(run.steps.back().value("error", "").empty());
    EXPECT_EQ(run.status, "completed");
}

} // namespace
} // namespace yanchu::flows
