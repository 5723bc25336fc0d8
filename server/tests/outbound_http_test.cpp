// The one outgoing HTTP client and the language-model client on top of it, in process, against
// a tiny server on loopback: time-out, size cap, redirects, refusal of internal targets, and
// the chat-completions exchange.
#include "core/language_model.hpp"
#include "core/outbound_http.hpp"

#include <condition_variable>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace yanchu::test {
namespace {

// Runs its own main loop on its own thread, so the blocking client can call it from the test's
// thread. Each path answers as its Route says; every request is recorded.
class LoopbackServer {
  public:
    struct Route {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        int delay_ms = 0;     // answer only after this long
        bool chunked = false; // no Content-Length: the client learns the size while reading
    };
    struct Seen {
        std::string method, path, body, authorization;
    };

    LoopbackServer() {
        std::mutex started;
        std::condition_variable ready;
        bool up = false;
        thread_ = std::thread([&] {
            context_ = g_main_context_new();
            g_main_context_push_thread_default(context_);
            server_ = soup_server_new(nullptr, nullptr);
            soup_server_add_handler(server_, nullptr, &LoopbackServer::handle, this, nullptr);
            soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
            GSList* uris = soup_server_get_uris(server_);
            port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            loop_ = g_main_loop_new(context_, FALSE);
            {
                std::lock_guard lock(started);
                up = true;
            }
            ready.notify_all();
            g_main_loop_run(loop_);
            soup_server_disconnect(server_);
            g_object_unref(server_);
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context_);
            g_main_context_unref(context_);
        });
        std::unique_lock lock(started);
        ready.wait(lock, [&] { return up; });
    }

    ~LoopbackServer() {
        g_main_context_invoke(
            context_,
            +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }

    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                       gpointer data) {
        auto* self = static_cast<LoopbackServer*>(data);
        Route r;
        {
            std::lock_guard lock(self->mutex_);
            SoupMessageBody* body = soup_server_message_get_request_body(msg);
            const char* auth = soup_message_headers_get_one(
                soup_server_message_get_request_headers(msg), "Authorization");
            self->seen_.push_back(
                {soup_server_message_get_method(msg), path,
                 std::string(body->data ? body->data : "", static_cast<std::size_t>(body->length)),
                 auth ? auth : ""});
            auto it = self->routes_.find(path);
            if (it == self->routes_.end()) {
                soup_server_message_set_status(msg, 404, nullptr);
                return;
            }
            r = it->second;
        }
        SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
        for (const auto& [name, value] : r.headers)
            soup_message_headers_replace(h, name.c_str(), value.c_str());
        soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
        if (r.chunked) soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
        SoupMessageBody* out = soup_server_message_get_response_body(msg);
        soup_message_body_append(out, SOUP_MEMORY_COPY, r.body.data(), r.body.size());
        if (r.chunked) soup_message_body_complete(out);
        if (r.delay_ms <= 0) return;
        soup_server_message_pause(msg);
        g_object_ref(msg);
        GSource* timer = g_timeout_source_new(static_cast<guint>(r.delay_ms));
        g_source_set_callback(
            timer,
            +[](gpointer m) -> gboolean {
                soup_server_message_unpause(static_cast<SoupServerMessage*>(m));
                g_object_unref(m);
                return G_SOURCE_REMOVE;
            },
            msg, nullptr);
        g_source_attach(timer, self->context_);
        g_source_unref(timer);
    }

    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<Seen> seen_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::thread thread_;
};

class OutboundHttp : public ::testing::Test {
  protected:
    void SetUp() override { allow_private_targets(true); }
    void TearDown() override { allow_private_targets(false); }

    OutboundResponse get(const std::string& path, int timeout_ms = 5000,
                         std::size_t max_bytes = 1 << 20) {
        OutboundRequest request;
        request.url = server.url(path);
        request.timeout_ms = timeout_ms;
        request.max_response_bytes = max_bytes;
        return send_outbound(request);
    }

    LoopbackServer server;
};

TEST_F(OutboundHttp, PostsAndReadsTheAnswer) {
    server.route("/hook", {201, R"({"ok":true})", {{"Content-Type", "application/json"}}});
    OutboundRequest request;
    request.method = "POST";
    request.url = server.url("/hook");
    request.headers = {{"Content-Type", "application/json"}, {"X-Signature", "abc"}};
    request.body = R"({"event":"test"})";
    OutboundResponse r = send_outbound(request);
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
    EXPECT_TRUE(r.error.empty()) << r.error;
}

TEST_F(OutboundHttp, GivesUpAtTheTimeOut) {
    server.route("/slow", {200, "late", {}, 3000});
    OutboundResponse r = get("/slow", 300);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, "请求超时");
    EXPECT_EQ(r.status, 0);
}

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
        EXPECT_TRUE(r.body.empty());
    } else {
        EXPECT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.body.size(), c.size);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ResponseCap,
                         ::testing::Values(CapCase{"at_the_cap", false, 1000, false},
                                           CapCase{"declared_over", false, 1001, true},
                                           CapCase{"chunked_at_the_cap", true, 1000, false},
                                           CapCase{"chunked_over", true, 5000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutboundHttp, FollowsRedirectsOnTheSameHostOnly) {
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
    EXPECT_EQ(server.seen().size(), 3u) << "the other host was never asked";

    server.route("/loop", {302, "", {{"Location", "/loop"}}});
    r = get("/loop");
    EXPECT_EQ(r.error, "跳转次数过多");
}

TEST_F(OutboundHttp, RefusesInternalTargetsUnlessAllowed) {
    server.route("/inside", {200, "secret"});
    allow_private_targets(false);
    OutboundResponse r = get("/inside");
    EXPECT_EQ(r.error, "目标地址属于内网或本机，已拒绝");
    EXPECT_TRUE(server.seen().empty()) << "not a byte of the request reached it";

    OutboundRequest bad;
    bad.url = "file:///etc/passwd";
    EXPECT_FALSE(send_outbound(bad).error.empty());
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
        configure_language_model({server.url("/v1/"), "sk-test-key", "demo-model"});
    }
    void TearDown() override {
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
    ModelAnswer a = ask_language_model({{"system", "你是客服"}, {"user", "在吗"}});
    EXPECT_TRUE(a.error.empty()) << a.error;
    EXPECT_EQ(a.text, "您好，请问有什么可以帮您？");

    ASSERT_EQ(server.seen().size(), 1u);
    auto seen = server.seen()[0];
    EXPECT_EQ(seen.method, "POST");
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
    ModelAnswer a = ask_language_model({{"user", "在吗"}});
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(a.error, c.error);
    EXPECT_EQ(a.error.find("sk-test-key"), std::string::npos);
}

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
    configure_language_model({"http://127.0.0.1:1/v1", "", "m"});
    ModelAnswer a = ask_language_model({{"user", "在吗"}});
    EXPECT_TRUE(a.text.empty());
    EXPECT_EQ(a.error.rfind("语言模型服务不可用：", 0), 0u) << a.error;

    configure_language_model({});
    EXPECT_FALSE(language_model_available());
    EXPECT_EQ(ask_language_model({{"user", "在吗"}}).error, "未配置语言模型");
}

} // namespace
} // namespace yanchu::test
