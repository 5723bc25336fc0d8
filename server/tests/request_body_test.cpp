// Malformed requests get a 4xx with a `detail` the user can read, never a crash.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

// One malformed sign-in body: the raw text to send and the status and detail it must draw.
struct BadBody {
    const char* name;
    std::string body;
    int status;
    const char* detail;
    friend void PrintTo(const BadBody& c, std::ostream* os) { *os << c.name; }
};

class LoginBody : public ServiceTest, public ::testing::WithParamInterface<BadBody> {};

// The body goes out verbatim with a JSON content type. Afterwards an unauthenticated usage request
// must still get 401, which shows the service survived the input and keeps routing and checking
// tokens.
TEST_P(LoginBody, IsRefusedWithDetail) {
    const BadBody& c = GetParam();
    auto r = http().request("POST", "/api/login", c.body, "application/json");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.detail(), c.detail) << r.body;
    // The service is still there and still answers properly.
    EXPECT_EQ(http().get("/api/billing/usage").status, 401);
}

// Text that does not parse, including invalid UTF-8 inside a string, gets 400. Parsed JSON that is
// not an object gets 422. A null value counts as missing, and a wrong type such as a number or an
// object gets the format detail. With both fields absent, the username is reported first. 100000
// nested arrays end in the 64-level detail instead of a crash.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginBody,
    ::testing::Values(
        BadBody{"empty", "", 400, "请求内容不是有效的 JSON"},
        BadBody{"not_json", "username=admin&password=admin123", 400, "请求内容不是有效的 JSON"},
        BadBody{"truncated", R"({"username":"admin","password":)", 400, "请求内容不是有效的 JSON"},
        BadBody{"invalid_utf8", "{\"username\":\"\xff\xfe\",\"password\":\"x\"}", 400,
                "请求内容不是有效的 JSON"},
        BadBody{"array", "[1,2]", 422, "请求内容应为 JSON 对象"},
        BadBody{"string", "\"admin\"", 422, "请求内容应为 JSON 对象"},
        BadBody{"missing_all", "{}", 422, "缺少必填字段：账号"},
        BadBody{"missing_password", R"({"username":"admin"})", 422, "缺少必填字段：密码"},
        BadBody{"null_password", R"({"username":"admin","password":null})", 422,
                "缺少必填字段：密码"},
        BadBody{"number_username", R"({"username":7,"password":"x"})", 422, "字段 账号 格式不正确"},
        BadBody{"object_password", R"({"username":"a","password":{"$ne":1}})", 422,
                "字段 密码 格式不正确"},
        BadBody{"blank_values", R"({"username":"","password":""})", 422, "请输入账号和密码"},
        BadBody{"deep_nesting", std::string(100000, '[') + std::string(100000, ']'), 422,
                "JSON 嵌套不能超过 64 层"}),
    [](const auto& info) { return std::string(info.param.name); });

// An unknown path answers 404 and a known path with an unsupported method answers 405. Both carry
// a JSON detail, so clients can read them like any other refusal.
TEST_F(ServiceTest, UnknownEndpointsAndMethodsAreAnsweredInJson) {
    auto unknown = http().get("/api/no-such-thing");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.detail(), "接口不存在");
    auto wrong_method = http().request("DELETE", "/api/login");
    EXPECT_EQ(wrong_method.status, 405);
    EXPECT_EQ(wrong_method.detail(), "不支持的请求方法");
}

// The preflight asks for GET with an Authorization header from a custom-scheme origin. The answer
// is 204 with a wildcard origin, and the allowed headers and methods include Authorization and
// DELETE.
TEST_F(ServiceTest, CorsAllowsAnyOriginWithTheAuthorizationHeader) {
    auto preflight = http().request("OPTIONS", "/api/billing/usage", "", "", "",
                                    {{"Origin", "yanchu://localhost"},
                                     {"Access-Control-Request-Method", "GET"},
                                     {"Access-Control-Request-Headers", "authorization"}});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.header("access-control-allow-origin"), "*");
    EXPECT_NE(preflight.header("access-control-allow-headers").find("Authorization"),
              std::string::npos);
    EXPECT_NE(preflight.header("access-control-allow-methods").find("DELETE"), std::string::npos);

    // Refusals carry the header too, or the page could not read their detail.
    auto refused =
        http().request("GET", "/api/billing/usage", "", "", "", {{"Origin", "http://x.test"}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.header("access-control-allow-origin"), "*");
}

// log_once_it_holds waits for the usage line, which is written after the earlier login request.
// Both lines must show method, path without query string, and status. Neither the query's token
// value nor the typed password may appear anywhere in the log.
TEST_F(ServiceTest, LogsOneLinePerRequestWithoutQueryOrSecrets) {
    http().post_json("/api/login", {{"username", "admin"}, {"password", "secret-typed-password"}});
    http().get("/api/billing/usage?token=query-secret-value");
    std::string log = service().log_once_it_holds("GET /api/billing/usage 401 ");
    EXPECT_NE(log.find("POST /api/login 400 "), std::string::npos) << log;
    EXPECT_NE(log.find("GET /api/billing/usage 401 "), std::string::npos) << log;
    EXPECT_EQ(log.find("query-secret-value"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-typed-password"), std::string::npos) << log;
}

// One number or id field sent malformed: the endpoint, a body otherwise valid for it, and the
// detail expected.
struct MalformedField {
    const char* name;
    const char* path;
    nlohmann::json body;
    const char* detail;
    friend void PrintTo(const MalformedField& c, std::ostream* os) { *os << c.name; }
};

class FieldNamedAsThePageLabelsIt : public ServiceTest,
                                    public ::testing::WithParamInterface<MalformedField> {};

// An emptied number field arrives as "": the refusal names the field the way its form does.
TEST_P(FieldNamedAsThePageLabelsIt, InTheRefusal) {
    // Each body is posted as the tenant admin and must get 422. The detail names the field by its
    // form label rather than its JSON key, for example qps_limit reported under its QPS label.
    const MalformedField& c = GetParam();
    auto r = http().post_json(c.path, c.body, token_for("admin"));
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.detail(), c.detail) << r.body;
}

// Two rows send an empty string where a number belongs, and the knowledge row sends a non-numeric
// bot_id.
INSTANTIATE_TEST_SUITE_P(
    Cases, FieldNamedAsThePageLabelsIt,
    ::testing::Values(MalformedField{"app_qps_limit",
                                     "/api/openapi/apps",
                                     {{"name", "ERP"}, {"qps_limit", ""}},
                                     "字段 QPS 上限 格式不正确"},
                      MalformedField{
                          "rule_priority",
                          "/api/transfer-rules",
                          {{"name", "投诉"}, {"rule_type", "explicit_request"}, {"priority", ""}},
                          "字段 优先级 格式不正确"},
                      MalformedField{"knowledge_bot",
                                     "/api/admin/knowledge",
                                     {{"question", "q"}, {"answer", "a"}, {"bot_id", "一号"}},
                                     "字段 归属机器人 格式不正确"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace yanchu::test
