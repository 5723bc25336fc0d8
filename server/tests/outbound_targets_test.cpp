// What the service's outgoing calls cost everyone else and what their answers reveal: sign-in
// answers while outside calls hang on a silent target, and a refused target sees no connection
// and reads the same as one that cannot be reached.
#include "core/outbound_http.hpp"
#include "outbound_targets.hpp"
#include "service_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace yanchu::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The error a flow debug run and a webhook test push report for `url`.
class OutboundCalls : public ServiceTest {
  protected:
    std::string admin;
    void SetUp() override {
        ServiceTest::SetUp();
        admin = token_for("admin");
    }
    std::string add_flow(const std::string& url, int timeout_seconds = 10) {
        auto r = http().post_json("/api/flows", api_flow_body(url, timeout_seconds), admin);
        EXPECT_EQ(r.status, 200) << r.body;
        return std::to_string(r.json()["id"].get<std::int64_t>());
    }
    std::string debug_error(const std::string& url) {
        auto r =
            http().post_json("/api/flows/" + add_flow(url) + "/debug", {{"text", "查订单"}}, admin);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["steps"].back().value("error", "");
    }
    std::string push_error(const std::string& url) {
        auto made = http().post_json("/api/webhooks", {{"name", "回调"}, {"url", url}}, admin);
        EXPECT_EQ(made.status, 201) << made.body;
        std::string id = std::to_string(made.json()["id"].get<std::int64_t>());
        auto r = http().post_json("/api/webhooks/" + id + "/test", json::object(), admin);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json().value("error", "");
    }
};

using RefusedTargets = OutboundCalls;

TEST_F(RefusedTargets, AreNeverConnectedToAndReadLikeUnreachableOnes) {
    SilentListener listener;
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/hook";
    for (const std::string& url :
         {listener.url("/hook"), closed,
          std::string("http://localhost:") + std::to_string(closed_port()) + "/hook"}) {
        EXPECT_EQ(debug_error(url), kUnreachableTarget) << url;
        EXPECT_EQ(push_error(url), kUnreachableTarget) << url;
    }
    EXPECT_EQ(listener.take_connections(), 0) << "no connection reached the refused target";
}

// The same service reaching loopback, as tests and the demo do.
class PrivateTargets : public OutboundCalls {
  protected:
    std::vector<std::string> service_args() const override { return {"--allow-private-targets"}; }
};

TEST_F(PrivateTargets, AClosedPortReadsLikeARefusedTarget) {
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/hook";
    EXPECT_EQ(debug_error(closed), kUnreachableTarget);
    EXPECT_EQ(push_error(closed), kUnreachableTarget);
}

TEST_F(PrivateTargets, SignInAnswersWhileOutsideCallsHang) {
    SilentListener listener;
    // As many hanging calls as the service has worker threads, where a blocking call would
    // hold every one of them.
    const int hanging = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 2,
                                   kOutboundCallsPerCompany);
    const std::string flow = add_flow(listener.url("/slow"), 30);
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    std::vector<HttpResult> results(hanging);
    for (int i = 0; i < hanging; ++i)
        callers.emplace_back([&, i] {
            HttpClient client(service().base_url());
            results[i] =
                client.post_json("/api/flows/" + flow + "/debug", {{"text", "查订单"}}, admin);
            ++answered;
        });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (listener.take_connections() < hanging && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(listener.take_connections(), hanging) << "the calls reached the silent target";

    auto login = http().post_json("/api/login", {{"username", "admin"}, {"password", "admin123"}});
    EXPECT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(answered.load(), 0) << "sign-in answered while every outside call still hung";

    listener.hang_up();
    for (auto& t : callers)
        t.join();
    for (const auto& r : results) {
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_NE(r.json()["steps"].back().value("error", ""), "") << r.body;
    }
}

} // namespace
} // namespace yanchu::test
