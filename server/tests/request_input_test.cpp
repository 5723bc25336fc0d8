// What a request may carry into the service: JSON nested deeper than the service walks is
// refused where bodies and socket frames are parsed, and text that is not UTF-8 is refused where
// queries and forms are read, each with a detail, before any handler sees it.
#include "conversation_helpers.hpp"
#include "core/outside_input.hpp"

namespace yanchu::test {
namespace {

// nested_arrays(3) gives "[[[]]]", three levels of arrays with nothing inside.
std::string nested_arrays(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']');
}

// nested_objects(2) gives {"a":{"a":1}}: depth objects, each holding the next under key "a", with
// 1 at the bottom.
std::string nested_objects(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i)
        out += R"({"a":)";
    return out + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

struct DepthCase {
    const char* name;
    std::string text;
    JsonProblem problem;
};

class OutsideJsonDepth : public ::testing::TestWithParam<DepthCase> {};

// parse_outside_json reports through the out-parameter. The returned value must be discarded
// exactly when a problem is reported, so no partial document leaks out.
TEST_P(OutsideJsonDepth, IsMeasuredWhileParsing) {
    JsonProblem problem = JsonProblem::none;
    auto value = parse_outside_json(GetParam().text, &problem);
    EXPECT_EQ(problem, GetParam().problem);
    EXPECT_EQ(value.is_discarded(), GetParam().problem != JsonProblem::none);
}

// Both arrays and objects at exactly kMaxJsonDepth pass, and one level more is too_deep. Outer
// levels count toward the limit. An unterminated run of 100000 '[' is reported as too_deep, not
// not_json, so depth is enforced before the end of input. A cut-off object is not_json.
INSTANTIATE_TEST_SUITE_P(
    Documents, OutsideJsonDepth,
    ::testing::Values(
        DepthCase{"flat", R"({"a":1})", JsonProblem::none},
        DepthCase{"arrays_at_the_limit", nested_arrays(kMaxJsonDepth), JsonProblem::none},
        DepthCase{"objects_at_the_limit", nested_objects(kMaxJsonDepth), JsonProblem::none},
        DepthCase{"one_level_more", nested_arrays(kMaxJsonDepth + 1), JsonProblem::too_deep},
        DepthCase{"deep_inside_an_object", R"({"x":[1,)" + nested_objects(100000) + "]}",
                  JsonProblem::too_deep},
        DepthCase{"deep_and_unterminated", std::string(100000, '['), JsonProblem::too_deep},
        DepthCase{"not_json", "{\"a\":", JsonProblem::not_json}),
    [](const auto& info) { return std::string(info.param.name); });

// A route that parses a JSON body, with too-deep JSON placed inside an otherwise plausible body.
// signed_in picks whether the admin token is sent.
struct DeepBody {
    const char* name;
    const char* method;
    const char* path;
    std::string body;
    bool signed_in;
};

class DeepRequestBody : public ServiceTest, public ::testing::WithParamInterface<DeepBody> {};

// Each route must answer 422 with the 64-level detail, and an unauthenticated usage request
// afterwards must still get 401.
TEST_P(DeepRequestBody, IsRefusedNamingTheLimitAndTheServiceLivesOn) {
    const DeepBody& c = GetParam();
    auto r = http().request(c.method, c.path, c.body, "application/json",
                            c.signed_in ? token_for("admin") : "");
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.detail(), "JSON 嵌套不能超过 64 层");
    EXPECT_EQ(http().get("/api/billing/usage").status, 401);
}

// The deep value sits in different places: a list field, a nested config object, a whole top-level
// body, and the username field of the sign-in, which is sent without a token.
INSTANTIATE_TEST_SUITE_P(
    Routes, DeepRequestBody,
    ::testing::Values(
        DeepBody{"webhook_events", "POST", "/api/webhooks",
                 R"({"url":"http://127.0.0.1:9/hook","events":)" + nested_arrays(100000) + "}",
                 true},
        DeepBody{"flow_node_config", "POST", "/api/flows",
                 R"({"name":"深","nodes":[{"id":"n1","type":"start","config":)" +
                     nested_objects(100000) + R"(}],"edges":[]})",
                 true},
        DeepBody{"settings_list", "PUT", "/api/admin/settings", nested_arrays(100000), true},
        DeepBody{"sign_in", "POST", "/api/login",
                 R"({"username":)" + nested_arrays(100000) + R"(,"password":"x"})", false}),
    [](const auto& info) { return std::string(info.param.name); });

using DeepSocketFrame = ConversationTest;

// A socket frame over the limit gets an error frame, and the socket stays open. The following
// ordinary message is still echoed with its content.
TEST_F(DeepSocketFrame, IsAnsweredWithAnErrorFrameAndTheSocketStaysUsable) {
    WsClient visitor;
    open_visitor(visitor, start_chat("c-deep")["session_id"]);
    // Far over the nesting limit (frames over 128 KiB never reach the parser: libsoup refuses
    // them).
    nlohmann::json deep = "x";
    // Each pass wraps the previous value in a one-element array: "x", then ["x"], then [["x"]],
    // giving 1000 levels below the content field.
    for (int i = 0; i < 1000; ++i)
        deep = nlohmann::json::array({std::move(deep)});
    visitor.send({{"type", "message"}, {"content", std::move(deep)}});
    EXPECT_EQ(expect_frame(visitor, "error")["detail"], "JSON 嵌套不能超过 64 层");
    visitor.send({{"type", "message"}, {"content", "还在吗"}, {"client_msg_id", "m1"}});
    EXPECT_EQ(expect_frame(visitor, "message")["content"], "还在吗");
}

// A request whose query string or form body holds bytes that are not UTF-8, and the detail naming
// the parameter.
struct NotUtf8 {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
    std::string content_type;
    const char* detail;
};

class NotUtf8Request : public ServiceTest, public ::testing::WithParamInterface<NotUtf8> {};

// Every such request is sent with the admin token and must get 400 with the parameter named.
TEST_P(NotUtf8Request, IsRefusedWithADetail) {
    const NotUtf8& c = GetParam();
    auto r = http().request(c.method, c.path, c.body, c.content_type, token_for("admin"));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.detail(), c.detail);
}

// A multipart body with boundary b and one file part whose bytes are binary. In the upload row
// only the folder query value is bad, and the expected detail names folder alone.
const std::string kPngUpload = "--b\r\nContent-Disposition: form-data; name=\"file\"; "
                               "filename=\"a.png\"\r\nContent-Type: image/png\r\n\r\n"
                               "\x89PNG\r\n\x1a\n0000\r\n--b--\r\n";

// %FF%FE are bytes that cannot occur in UTF-8. %E4%BD is a three-byte sequence cut after two
// bytes, so the form's ticket value is incomplete.
INSTANTIATE_TEST_SUITE_P(
    Places, NotUtf8Request,
    ::testing::Values(NotUtf8{"query_value", "GET", "/api/tickets?status=%FF%FE", "", "",
                              "参数 status 不是有效的 UTF-8 文本"},
                      NotUtf8{"query_of_an_upload", "POST", "/api/upload?folder=%FF%FE", kPngUpload,
                              "multipart/form-data; boundary=b",
                              "参数 folder 不是有效的 UTF-8 文本"},
                      NotUtf8{"form_field", "POST", "/api/channels/wechat/authorize",
                              "ticket=%E4%BD&app_id=wx1", "application/x-www-form-urlencoded",
                              "参数 ticket 不是有效的 UTF-8 文本"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace yanchu::test
