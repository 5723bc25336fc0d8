// The one outgoing HTTP client and the language-model client on top of it, in process, against
// a tiny server on loopback: time-out, size cap, redirects, refusal of internal targets, and
// the chat-completions exchange.
#include "core/language_model.hpp"
#include "core/outbound_http.hpp"
#include "loopback_server.hpp"
#include "outbound_targets.hpp"
#include "outbound_wait.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

namespace yanchu::test {
namespace {

class OutboundHttp : public ::testing::Test {
  protected:
    void SetUp() override { allow_private_targets(true); }
    void TearDown() override { allow_private_targets(false); }

    // Defaults are a 5000 ms time-out and a 1 << 20 = 1048576 byte cap. send_and_wait runs the
    // main context until the client's callback has stored an answer.
    OutboundResponse get(const std::string& path, int timeout_ms = 5000,
                         std::size_t max_bytes = 1 << 20) {
        OutboundRequest request;
        request.url = server.url(path);
        request.timeout_ms = timeout_ms;
        request.max_response_bytes = max_bytes;
        return send_and_wait(request);
    }

    LoopbackServer server;
};

// Runs the test thread's main context until `done` holds or `limit` passes.
template <typename Done> bool pump_until(Done done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The inner loop dispatches every ready event without blocking, and the 5 ms sleep keeps the
    // loop from spinning.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // done() is checked once more, so a condition met just at the deadline still counts as
    // success.
    return done();
}

TEST_F(OutboundHttp, EachCompanyHasItsOwnFewCallsOnTheWireAndTheRestWaitForAPlace) {
    SilentListener target;
    std::vector<OutboundResponse> answers;
    auto call = [&](std::int64_t tenant) {
        OutboundRequest request;
        request.method = "POST";
        request.url = target.url("/hook");
        request.tenant_id = tenant;
        request.timeout_ms = 15000;
        send_outbound(request, [&](OutboundResponse r) { answers.push_back(std::move(r)); });
    };
    // kOutboundCallsPerCompany + 3 calls go out for company 1. The silent target never answers, so
    // the first calls keep their places and the last 3 must wait.
    const int waiting = 3;
    for (int i = 0; i < kOutboundCallsPerCompany + waiting; ++i)
        call(1);
    using namespace std::chrono_literals;
    ASSERT_TRUE(pump_until([&] { return target.take_connections() >= kOutboundCallsPerCompany; }, 10s));
    // The company's other calls wait for a place instead of connecting.
    pump_until([] { return false; }, 300ms);
    // take_connections counts every connection taken so far, so equality means none of the 3
    // waiting calls connected.
    EXPECT_EQ(target.take_connections(), kOutboundCallsPerCompany);
    // Another company's call is not held behind them.
    call(2);
    EXPECT_TRUE(pump_until([&] { return target.take_connections() == kOutboundCallsPerCompany + 1; }, 10s));
    // As calls end, the waiting ones take their places; every call is answered once.
    EXPECT_TRUE(pump_until(
        [&] {
            // Each pass accepts any new connection and closes every held one, so each call ends
            // without an answer and frees its place for a waiting call. The loop ends when all
            // kOutboundCallsPerCompany + 4 callbacks have run.
            target.take_connections();
            target.hang_up();
            return answers.size() == static_cast<std::size_t>(kOutboundCallsPerCompany + waiting + 1);
        },
        20s));
    // Each error is non-empty because the target closed every connection without replying.
    for (const auto& a : answers)
        EXPECT_FALSE(a.error.empty()) << "the silent target never answered";
}

TEST_F(OutboundHttp, PostsAndReadsTheAnswer) {
    server.route("/hook", {201, R"({"ok":true})", {{"Content-Type", "application/json"}}});
    OutboundRequest request;
    request.method = "POST";
    request.url = server.url("/hook");
    // The custom X-Signature header and the body go out with the request; the server's record
    // checks the method and body arrived unchanged.
    request.headers = {{"Content-Type", "application/json"}, {"X-Signature", "abc"}};
    request.body = R"({"event":"test"})";
    OutboundResponse r = send_and_wait(request);
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, R"({"ok":true})");
    ASSERT_EQ(server.seen().size(), 1u);
    EXPECT_EQ(server.seen()[0].method, "POST");
    EXPECT_EQ(server.seen()[0].body, R"({"event":"test"})");
}

TEST_F(OutboundHttp, AnErrorStatusIsAnAnswerNotASuccess) {
    server.route("/down", {503, "busy"});
    OutboundResponse r = get("/down");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.status, 503);
    // An empty error means a reply was read; ok() is false only because of the 503 status.
    EXPECT_TRUE(r.error.empty()) << r.error;
}

TEST_F(OutboundHttp, GivesUpAtTheTimeOut) {
    // The route delays its reply for 3000 ms against a 300 ms time-out, so the call ends first and
    // no status is ever read.
    server.route("/slow", {200, "late", {}, 3000});
    OutboundResponse r = get("/slow", 300);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, "请求超时");
    EXPECT_EQ(r.status, 0);
}

// `chunked` picks chunked transfer encoding for the route, `size` is the body length in bytes, and
// `refused` is the expected outcome at a cap of 1000.
struct CapCase {
    const char* name;
    bool chunked;
    std::size_t size;
    bool refused;
};

class ResponseCap : public OutboundHttp, public ::testing::WithParamInterface<CapCase> {};

TEST_P(ResponseCap, RefusesAnswersOverTheCap) {
    const CapCase& c = GetParam();
    LoopbackServer::Route route{200, std::string(c.size, 'x')};
    route.chunked = c.chunked;
    server.route("/big", route);
    OutboundResponse r = get("/big", 5000, 1000);
    if (c.refused) {
        EXPECT_EQ(r.error, "响应超过大小上限");
        // A refused answer keeps none of the body rather than a truncated part.
        EXPECT_TRUE(r.body.empty());
    } else {
        EXPECT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.body.size(), c.size);
    }
}

// A body of exactly 1000 bytes passes and 1001 is refused. With chunked encoding no length is sent
// ahead, so the cap must hold on the bytes as they are read: 5000 chunked bytes are refused.
INSTANTIATE_TEST_SUITE_P(Sizes, ResponseCap,
                         ::testing::Values(CapCase{"at_the_cap", false, 1000, false},
                                           CapCase{"declared_over", false, 1001, true},
                                           CapCase{"chunked_at_the_cap", true, 1000, false},
                                           CapCase{"chunked_over", true, 5000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutboundHttp, FollowsRedirectsOnTheSameHostOnly) {
    // A relative Location is resolved against the same host and followed.
    server.route("/old", {301, "", {{"Location", "/new"}}});
    server.route("/new", {200, "here"});
    OutboundResponse r = get("/old");
    EXPECT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.body, "here");

    // localhost is the same machine but another host name: refused all the same.
    server.route(
        "/away",
        {302, "", {{"Location", "http://localhost:" + std::to_string(server.port()) + "/new"}}});
    r = get("/away");
    EXPECT_EQ(r.error, "拒绝跳转到其他主机");
    // The three requests seen are /old, /new and /away; the redirect to localhost was refused
    // before any request went there.
    EXPECT_EQ(server.seen().size(), 3u) << "the other host was never asked";

    server.route("/loop", {302, "", {{"Location", "/loop"}}});
    // A route that redirects to itself ends with the too-many-redirects error instead of looping
    // forever.
    r = get("/loop");
    EXPECT_EQ(r.error, "跳转次数过多");
}

TEST_F(OutboundHttp, RefusesInternalTargetsUnlessAllowed) {
    server.route("/inside", {200, "secret"});
    allow_private_targets(false);
    OutboundResponse r = get("/inside");
    EXPECT_EQ(r.error, "无法连接到目标地址，请确认该地址可从公网访问");
    // With private targets off, the call is refused before connecting, so the server saw no
    // request.
    EXPECT_TRUE(server.seen().empty()) << "not a byte of the request reached it";

    OutboundRequest bad;
    // A scheme other than http gets an error without a connection being made.
    bad.url = "file:///etc/passwd";
    EXPECT_FALSE(send_and_wait(bad).error.empty());
}

TEST(OutboundAddresses, InternalAddressesAreRecognised) {
    for (const char* ip : {"127.0.0.1",
                           "127.8.9.10",
                           "10.1.2.3",
                           "172.16.0.1",
                           "172.31.255.255",
                           "192.168.1.1",
                           "169.254.169.254",
                           "0.0.0.0",
                           "100.64.0.1",
                           "224.0.0.1",
                           "255.255.255.255",
                           "::1",
                           "::",
                           "fe80::1",
                           "fc00::1",
                           "fd12:3456::1",
                           "ff02::1",
                           "::ffff:127.0.0.1",
                           "::ffff:10.0.0.1",
                           "not-an-ip"})
        EXPECT_TRUE(is_internal_address(ip)) << ip;
    for (const char* ip :
         {"8.8.8.8", "1.1.1.1", "172.32.0.1", "100.128.0.1", "2606:4700::1111", "::ffff:8.8.8.8"})
        EXPECT_FALSE(is_internal_address(ip)) << ip;
}

class LanguageModel : public OutboundHttp {
  protected:
    void SetUp() override {
        OutboundHttp::SetUp();
        // The base URL ends in "/v1/" while the route is "/v1/chat/completions", so the client
        // appends the endpoint to the configured base.
        configure_language_model({server.url("/v1/"), "sk-test-key", "demo-model"});
    }
    void TearDown() override {
        // Configuration is cleared before the base TearDown, the reverse of SetUp's order.
        configure_language_model({});
        OutboundHttp::TearDown();
    }
};

TEST_F(LanguageModel, SendsTheTurnsAndReturnsTheAnswer) {
    server.route(
        "/v1/chat/completions",
        {200,
         R"({"choices":[{"message":{"role":"assistant","content":"您好，请问有什么可以帮您？"}}]})",
         {{"Content-Type", "application/json"}}});
    ASSERT_TRUE(language_model_available());
    ModelAnswer a = ask_and_wait({{"system", "你是客服"}, {"user", "在吗"}});
    EXPECT_TRUE(a.error.empty()) << a.error;
    EXPECT_EQ(a.text, "您好，请问有什么可以帮您？");

    ASSERT_EQ(server.seen().size(), 1u);
    auto seen = server.seen()[0];
    EXPECT_EQ(seen.method, "POST");
    // The key goes out as a bearer Authorization header, and the body carries the model name and
    // the turns in their given order.
    EXPECT_EQ(seen.authorization, "Bearer sk-test-key");
    auto body = nlohmann::json::parse(seen.body);
    EXPECT_EQ(body["model"], "demo-model");
    ASSERT_EQ(body["messages"].size(), 2u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    EXPECT_EQ(body["messages"][1]["content"], "在吗");
}

struct FailureCase {
    const char* name;
    int status;
    const char* body;
    const char* error;
};

class LanguageModelFailure : public LanguageModel,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LanguageModelFailure, GivesAnErrorAndNoText) {
    const FailureCase& c = GetParam();
    server.route("/v1/chat/completions", {c.status, c.body});
    ModelAnswer a = ask_and_wait({{"user", "在吗"}});
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(a.error, c.error);
    // Whatever the failure, the API key never appears in the error text.
    EXPECT_EQ(a.error.find("sk-test-key"), std::string::npos);
}

// A 500 with error.message adds that message to the error. A 401 with an empty body gives the
// status alone. A non-JSON body and an empty choices array share the format error, and
// whitespace-only content counts as no answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, LanguageModelFailure,
    ::testing::Values(
        FailureCase{"server_error", 500, R"({"error":{"message":"model overloaded"}})",
                    "语言模型服务返回 HTTP 500：model overloaded"},
        FailureCase{"bad_key", 401, "", "语言模型服务返回 HTTP 401"},
        FailureCase{"not_json", 200, "<html>", "语言模型服务的回答格式无法识别"},
        FailureCase{"no_choices", 200, R"({"choices":[]})", "语言模型服务的回答格式无法识别"},
        FailureCase{"empty_answer", 200, R"({"choices":[{"message":{"content":"  "}}]})",
                    "语言模型没有给出回答"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LanguageModel, UnreachableOrSwitchedOff) {
    // Nothing is expected to listen on loopback port 1, so the connection fails. rfind(prefix, 0)
    // == 0 checks that the error starts with the unavailable prefix.
    configure_language_model({"http://127.0.0.1:1/v1", "", "m"});
    ModelAnswer a = ask_and_wait({{"user", "在吗"}});
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(a.error.rfind("语言模型服务不可用：", 0), 0u) << a.error;

    // An empty configuration turns the model off, and asking then fails at once with the
    // not-configured error.
    configure_language_model({});
    EXPECT_FALSE(language_model_available());
    EXPECT_EQ(ask_and_wait({{"user", "在吗"}}).error, "未配置语言模型");
}

} // namespace
} // namespace yanchu::test
