// Channels against the real service: records and their write-only secrets, the plan's quota,
// tenant isolation, and customers writing through the platforms into the conversation engine.
#include "channels/wechat_protocol.hpp"
#include "conversation_helpers.hpp"
#include "core/sealed_secrets.hpp"

#include <ctime>
#include <libsoup/soup.h>

namespace yanchu::test {
namespace {

// A form POST whose redirect is reported, not followed: answers the status and Location.
std::pair<int, std::string> post_form_no_redirect(const std::string& url, const std::string& body) {
    // A fresh session per call; the no-redirect flag makes libsoup hand back the 303 itself, so
    // the test can read the Location the service chose instead of landing on the target page.
    SoupSession* session = soup_session_new();
    SoupMessage* msg = soup_message_new("POST", url.c_str());
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(msg, "application/x-www-form-urlencoded", bytes);
    g_bytes_unref(bytes);
    // Only the status and headers are used, so the body that was read is released at once.
    GBytes* answer = soup_session_send_and_read(session, msg, nullptr, nullptr);
    if (answer) g_bytes_unref(answer);
    int status = static_cast<int>(soup_message_get_status(msg));
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
    // A missing Location becomes an empty string, so a comparison against the expected path fails
    // plainly instead of dereferencing null.
    std::pair<int, std::string> out{status, location ? location : ""};
    // The header string belongs to the message's headers, so it is copied into out before the
    // message and session are released.
    g_object_unref(msg);
    g_object_unref(session);
    return out;
}

// Builds on the conversation fixture's running service, database and sign-in helpers, adding
// channel creation, direct reads of stored columns and WeChat callbacks signed the way the
// platform signs them.
class ChannelsTest : public ConversationTest {
  protected:
    // Creates a channel as the named user and answers the service's record; a non-200 status is
    // recorded as a failure without stopping the test.
    nlohmann::json create(const std::string& admin, const nlohmann::json& form) {
        auto r = http().post_json("/api/channels", form, token_for(admin));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }

    // An official-account channel owned by admin with an empty aes_key; the callbacks in these
    // tests post plain XML to it, and its record carries the generated token that signed_query
    // signs with.
    nlohmann::json wechat_channel(const std::string& name = "公众号") {
        return create("admin", {{"name", name},
                                {"channel_type", "wechat_mp"},
                                {"app_id", "wx1234567890"},
                                {"app_secret", "app-secret-value-1"},
                                {"aes_key", ""}});
    }

    // Reads a channel column straight from the database, past the API's redaction; the column name
    // is spliced into the SQL, so callers pass only fixed literals such as "app_secret", "name"
    // and "status".
    std::string stored(const std::string& column, std::int64_t id) {
        auto st = db().query("SELECT " + column + " FROM channels WHERE id = ?", id);
        EXPECT_TRUE(st.step());
        return st.text(0);
    }

    // A request as the platform signs it, `age` seconds old.
    std::string signed_query(const nlohmann::json& channel, long age = 0,
                             const std::string& token_override = "") {
        // The timestamp is backdated by age: 0 gives a current request, while the tests pass 900
        // and 3600 and expect those to be refused as stale.
        std::string ts = std::to_string(static_cast<long long>(std::time(nullptr) - age));
        // An override signs with the wrong secret but a current timestamp, so only the signature
        // check can refuse it.
        std::string token =
            token_override.empty() ? channel["token"].get<std::string>() : token_override;
        // The nonce is fixed, so repeated calls within the same second produce identical queries;
        // resends are told apart by MsgId, not by the query.
        return "timestamp=" + ts + "&nonce=n123&signature=" + wechat::signature(token, ts, "n123");
    }

    HttpResult post_wechat(const nlohmann::json& channel, const std::string& xml,
                           const std::string& query) {
        // Every callback carries openid=oUser1 in its query, yet the replies in these tests go to
        // the XML's FromUserName (oAsk1, oUser2), so the sender is taken from the message body.
        return http().request("POST",
                              "/api/channels/" + std::to_string(channel["id"].get<int>()) +
                                  "/callback?" + query + "&openid=oUser1",
                              xml, "text/xml");
    }

    static std::string text_xml(const std::string& openid, const std::string& content,
                                const std::string& msg_id) {
        // ToUserName is fixed to gh_demo and comes back as FromUserName in the passive reply;
        // MsgId is what repeats on a platform resend, so each new message needs its own.
        return "<xml><ToUserName><![CDATA[gh_demo]]></ToUserName><FromUserName><![CDATA[" + openid +
               "]]></FromUserName><CreateTime>1800000000</CreateTime><MsgType><![CDATA["
               "text]]></MsgType><Content><![CDATA[" +
               content + "]]></Content><MsgId>" + msg_id + "</MsgId></xml>";
    }

    // Counts conversations across all tenants, so tests compare a before and after value rather
    // than an absolute count.
    std::int64_t conversations() {
        auto st = db().query("SELECT COUNT(*) FROM conversations");
        st.step();
        return st.int64(0);
    }
};

// The list may show the generated token and callback URL but neither secret under any key, and the
// stored secret must be sealed, not plaintext.
TEST_F(ChannelsTest, ListsTokenAndCallbackButNeverTheSecrets) {
    // A 43-character aes_key is accepted here, while the five-character one in
    // RefusesBadFormsWithADetail is refused.
    auto made = create("admin", {{"name", "企业微信"},
                                 {"channel_type", "wecom"},
                                 {"app_id", "ww001"},
                                 {"app_secret", "corp-secret-XYZ"},
                                 {"aes_key", std::string(43, 'k')}});
    auto r = http().get("/api/channels", token_for("admin"));
    ASSERT_EQ(r.status, 200) << r.body;
    // Searching the raw body catches a secret leaked under any field name, not only app_secret and
    // aes_key.
    EXPECT_EQ(r.body.find("corp-secret-XYZ"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find(std::string(43, 'k')), std::string::npos) << r.body;
    auto items = r.json()["items"];
    ASSERT_EQ(items.size(), 1u);
    const auto& c = items[0];
    EXPECT_FALSE(c.contains("app_secret"));
    EXPECT_FALSE(c.contains("aes_key"));
    EXPECT_EQ(c["token"].get<std::string>().size(), 32u);
    // The callback URL is the service's base URL plus the channel id, which is the path the
    // platform is configured to call.
    EXPECT_EQ(c["callback_url"], service().base_url() + "/api/channels/" +
                                     std::to_string(made["id"].get<int>()) + "/callback");
    EXPECT_EQ(c["status"], true);

    // Stored sealed, and only this service's key opens it.
    std::string sealed = stored("app_secret", made["id"]);
    EXPECT_EQ(sealed.find("corp-secret-XYZ"), std::string::npos);
    EXPECT_EQ(open_secret(service().data_dir(), sealed), "corp-secret-XYZ");
}

// An empty app_secret on update keeps the sealed column byte for byte, while the name changes and
// the token stays as it was.
TEST_F(ChannelsTest, AnEmptySecretOnUpdateKeepsTheStoredOne) {
    auto c = wechat_channel();
    int id = c["id"];
    std::string before = stored("app_secret", id);
    std::string token_before = c["token"];
    auto r = http().request("PUT", "/api/channels/" + std::to_string(id),
                            nlohmann::json{{"name", "改名"},
                                           {"channel_type", "wechat_mp"},
                                           {"app_id", "wx1234567890"},
                                           {"app_secret", ""},
                                           {"aes_key", ""}}
                                .dump(),
                            "application/json", token_for("admin"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(stored("app_secret", id), before);
    EXPECT_EQ(stored("name", id), "改名");
    EXPECT_EQ(r.json()["token"], token_before);

    // A non-empty secret replaces the stored one; the check opens the stored value instead of
    // comparing sealed text.
    r = http().request("PUT", "/api/channels/" + std::to_string(id),
                       nlohmann::json{{"name", "改名"},
                                      {"channel_type", "wechat_mp"},
                                      {"app_id", "wx1234567890"},
                                      {"app_secret", "new-secret"},
                                      {"aes_key", ""}}
                           .dump(),
                       "application/json", token_for("admin"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(open_secret(service().data_dir(), stored("app_secret", id)), "new-secret");
}

TEST_F(ChannelsTest, RefusesBadFormsWithADetail) {
    // Each form breaks one rule: a name that is blank once trimmed, an unknown channel type, a
    // wecom aes_key that is too short, and a 153-character name.
    for (const auto& form :
         {nlohmann::json{{"name", "  "}, {"channel_type", "web"}},
          nlohmann::json{{"name", "x"}, {"channel_type", "telegram"}},
          nlohmann::json{{"name", "x"}, {"channel_type", "wecom"}, {"aes_key", "short"}},
          nlohmann::json{{"name", std::string(51 * 3, 'a')}, {"channel_type", "web"}}}) {
        auto r = http().post_json("/api/channels", form, token_for("admin"));
        EXPECT_EQ(r.status, 422) << form.dump() << " " << r.body;
        // A refusal must explain itself, so every 422 carries a non-empty detail.
        EXPECT_FALSE(r.detail().empty());
    }
}

TEST_F(ChannelsTest, ThePlansQuotaRefusesOneChannelTooMany) {
    // The free plan is cut to one channel and the second tenant is moved onto it, so a single
    // create fills the quota.
    db().execute("UPDATE plans SET max_channels = 1 WHERE code = 'free'");
    db().execute("UPDATE tenants SET plan = 'free' WHERE id = ?", tenant_id("乙方测试公司"));
    create("admin_b", {{"name", "官网"}, {"channel_type", "web"}});
    auto r = http().post_json("/api/channels", {{"name", "第二个"}, {"channel_type", "web"}},
                              token_for("admin_b"));
    EXPECT_EQ(r.status, 403) << r.body;
    // The refusal detail must name the limit, here the digit 1.
    EXPECT_NE(r.detail().find("1"), std::string::npos) << r.body;
    // The refused create stored nothing: the tenant still lists exactly one channel.
    EXPECT_EQ(http().get("/api/channels", token_for("admin_b")).json()["items"].size(), 1u);
}

// Another company's admin gets 404 for update, toggle and delete, exactly as for an id that does
// not exist, and its list shows nothing.
TEST_F(ChannelsTest, AnotherCompanysChannelIsNotFound) {
    int id = wechat_channel()["id"];
    std::string path = "/api/channels/" + std::to_string(id);
    std::string other = token_for("admin_b");
    EXPECT_EQ(
        http()
            .request(
                "PUT", path,
                R"({"name":"x","channel_type":"web","app_id":"","app_secret":"","aes_key":""})",
                "application/json", other)
            .status,
        404);
    EXPECT_EQ(http().request("POST", path + "/toggle", "", "", other).status, 404);
    EXPECT_EQ(http().request("DELETE", path, "", "", other).status, 404);
    EXPECT_TRUE(http().get("/api/channels", other).json()["items"].empty());
    // A status of "1" shows that the refused toggle did not disable the channel.
    EXPECT_EQ(stored("status", id), "1");
}

// The GET handshake echoes echostr only when the signature matches the channel token and the
// timestamp is fresh.
TEST_F(ChannelsTest, WechatVerificationEchoesOnlyForAValidFreshSignature) {
    auto c = wechat_channel();
    std::string path = "/api/channels/" + std::to_string(c["id"].get<int>()) + "/callback?";
    auto ok = http().get(path + signed_query(c) + "&echostr=hello123");
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.body, "hello123");
    // A wrong token with a current timestamp, then the right token an hour old; each is refused on
    // its own.
    EXPECT_EQ(http().get(path + signed_query(c, 0, "wrong-token") + "&echostr=x").status, 403);
    EXPECT_EQ(http().get(path + signed_query(c, 3600) + "&echostr=x").status, 403);
}

TEST_F(ChannelsTest, AWechatTextMessageIsAnsweredByTheBotInThePassiveReply) {
    auto c = wechat_channel();
    auto r = post_wechat(c, text_xml("oUser1", "你好", "1001"), signed_query(c));
    ASSERT_EQ(r.status, 200) << r.body;
    // The passive reply is itself platform XML, with To and From swapped relative to the incoming
    // message.
    auto reply = wechat::parse_message(r.body);
    ASSERT_TRUE(reply.ok) << r.body;
    EXPECT_EQ(reply.fields["ToUserName"], "oUser1");
    EXPECT_EQ(reply.fields["FromUserName"], "gh_demo");
    EXPECT_FALSE(reply.fields["Content"].empty());

    // The same user continues the same conversation; the platform's resend is taken once.
    post_wechat(c, text_xml("oUser1", "还在吗", "1002"), signed_query(c));
    // The same MsgId 1002 is sent twice, as the platform resends, and the message must be stored
    // once.
    post_wechat(c, text_xml("oUser1", "还在吗", "1002"), signed_query(c));
    // oUser1's second message joins the conversation from 1001, so one wechat conversation exists.
    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_conversations cc JOIN conversations c ON"
                    " c.id = cc.conversation_id WHERE c.source = ?",
                    "wechat"),
              1);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM messages WHERE sender = 'customer' AND content = ?", "还在吗"),
        1);
    // Another user gets a conversation of their own.
    post_wechat(c, text_xml("oUser2", "你好", "1003"), signed_query(c));
    // A different openid maps to a separate conversation, making two.
    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_conversations cc JOIN conversations c ON"
                    " c.id = cc.conversation_id WHERE c.source = ?",
                    "wechat"),
              2);
}

TEST_F(ChannelsTest, ACustomerWhoAsksForAPersonIsToldSoThroughTheChannel) {
    // The official account answers in the passive reply, the mini program in `replies`, as
    // the chat page shows the notice to a web visitor.
    auto c = wechat_channel();
    // This text is expected to hand the conversation to a person, and the notice is carried in the
    // passive reply's Content.
    auto r = post_wechat(c, text_xml("oAsk1", "转人工", "3001"), signed_query(c));
    ASSERT_EQ(r.status, 200) << r.body;
    auto reply = wechat::parse_message(r.body);
    ASSERT_TRUE(reply.ok) << r.body;
    EXPECT_EQ(reply.fields["ToUserName"], "oAsk1");
    EXPECT_NE(reply.fields["Content"].find("已为您转接人工客服，请稍候..."), std::string::npos)
        << r.body;

    auto mini =
        create("admin", {{"name", "小程序"}, {"channel_type", "miniapp"}, {"app_id", "wxm"}});
    auto m = http().post_json("/api/channels/" + std::to_string(mini["id"].get<int>()) +
                                  "/miniapp/message",
                              {{"openid", "oMini1"}, {"content", "我要人工客服"}});
    ASSERT_EQ(m.status, 200) << m.body;
    // The mini program answers synchronously with the conversation's new status and the notice in
    // replies.
    EXPECT_EQ(m.json()["status"], "waiting");
    EXPECT_EQ(m.json()["replies"], nlohmann::json::array({"已为您转接人工客服，请稍候..."}))
        << m.body;
}

TEST_F(ChannelsTest, RefusedWechatRequestsStoreNothing) {
    auto c = wechat_channel();
    std::int64_t before = conversations();
    EXPECT_EQ(post_wechat(c, text_xml("oUser1", "你好", "1"), signed_query(c, 0, "bad")).status,
              403);
    EXPECT_EQ(post_wechat(c, text_xml("oUser1", "你好", "2"), signed_query(c, 900)).status, 403);
    // A DOCTYPE declaring an external file entity must be refused with 400 before any expansion,
    // and no file content may appear in the response.
    std::string hostile = R"(<!DOCTYPE xml [<!ENTITY x SYSTEM "file:///etc/passwd">]><xml>)"
                          R"(<FromUserName>oUser1</FromUserName><MsgType>text</MsgType>)"
                          R"(<Content>&x;</Content></xml>)";
    auto r = post_wechat(c, hostile, signed_query(c));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.body.find("root:"), std::string::npos);
    // Neither the bad signatures, nor the stale timestamp, nor the refused XML created a
    // conversation.
    EXPECT_EQ(conversations(), before);
}

TEST_F(ChannelsTest, ASignedMessageThatIsNotUtf8IsRefusedWithADetail) {
    auto c = wechat_channel();
    std::int64_t before = conversations();
    // A lone 0xff byte is never valid UTF-8, so the signature passes but the content is refused
    // with its specific detail.
    auto r = post_wechat(c, text_xml("oUser1", "\xff", "3001"), signed_query(c));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(r.detail(), "消息格式不正确：消息不是有效的 UTF-8 文本");
    EXPECT_EQ(conversations(), before);
}

TEST_F(ChannelsTest, ADisabledOrDeletedChannelAcceptsNothing) {
    auto wechat = wechat_channel();
    auto mini =
        create("admin", {{"name", "小程序"}, {"channel_type", "miniapp"}, {"app_id", "wxm"}});
    auto web = create("admin", {{"name", "官网"}, {"channel_type", "web"}});
    std::string admin = token_for("admin");
    // Channels are created enabled, so one toggle each disables all three.
    for (const auto& c : {wechat, mini, web})
        ASSERT_EQ(http()
                      .request("POST",
                               "/api/channels/" + std::to_string(c["id"].get<int>()) + "/toggle",
                               "", "", admin)
                      .status,
                  200);
    std::int64_t before = conversations();
    EXPECT_EQ(post_wechat(wechat, text_xml("oUser1", "你好", "7"), signed_query(wechat)).status,
              403);
    std::string mini_path = "/api/channels/" + std::to_string(mini["id"].get<int>());
    EXPECT_EQ(http()
                  .post_json(mini_path + "/miniapp/message", {{"openid", "o1"}, {"content", "hi"}})
                  .status,
              403);
    // Login through code2session is refused on a disabled channel as well, not only messages.
    EXPECT_EQ(http().get(mini_path + "/miniapp/code2session?code=abc").status, 403);
    EXPECT_EQ(
        http()
            .post_json("/api/channels/" + std::to_string(web["id"].get<int>()) + "/web/message",
                       {{"client_id", "c1"}, {"content", "hi"}})
            .status,
        403);
    EXPECT_EQ(conversations(), before);

    // Deleting the channel changes the refusal from 403 to 404.
    ASSERT_EQ(http().request("DELETE", mini_path, "", "", admin).status, 200);
    EXPECT_EQ(http()
                  .post_json(mini_path + "/miniapp/message", {{"openid", "o1"}, {"content", "hi"}})
                  .status,
              404);
}

TEST_F(ChannelsTest, MiniProgramAndWebChannelsTalkThroughTheirPaths) {
    auto mini =
        create("admin", {{"name", "小程序"}, {"channel_type", "miniapp"}, {"app_id", "wxm"}});
    std::string path = "/api/channels/" + std::to_string(mini["id"].get<int>());
    auto login = http().get(path + "/miniapp/code2session?code=code-1");
    ASSERT_EQ(login.status, 200) << login.body;
    std::string openid = login.json()["openid"];
    // The same login code answers the same openid, so a repeated login continues as the same
    // customer.
    EXPECT_EQ(http().get(path + "/miniapp/code2session?code=code-1").json()["openid"], openid);
    // The session_key from the login stays on the server and is never returned to the client.
    EXPECT_FALSE(login.json().contains("session_key"));

    auto r = http().post_json(path + "/miniapp/message", {{"openid", openid}, {"content", "你好"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.json()["replies"].empty());
    EXPECT_EQ(count("SELECT COUNT(*) FROM channel_conversations cc JOIN conversations c ON"
                    " c.id = cc.conversation_id WHERE c.source = ?",
                    "miniapp"),
              1);

    auto web = create("admin", {{"name", "官网"}, {"channel_type", "web"}, {"app_id", "ignored"}});
    // A web channel drops any app_id it is given.
    EXPECT_EQ(web["app_id"], "");
    r = http().post_json("/api/channels/" + std::to_string(web["id"].get<int>()) + "/web/message",
                         {{"client_id", "browser-1"}, {"content", "你好"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_FALSE(r.json()["session_id"].get<std::string>().empty());
    // Content that is only whitespace is refused with 422.
    EXPECT_EQ(
        http().post_json(path + "/miniapp/message", {{"openid", openid}, {"content", "  "}}).status,
        422);
}

TEST_F(ChannelsTest, APlatformConversationReachesTheWorkbenchAndTheAgentsReplyIsPushed) {
    auto c = wechat_channel();
    WsClient agent_ws;
    open_agent(agent_ws, "agent1");
    auto r = post_wechat(c, text_xml("oFan9", "转人工", "2001"), signed_query(c));
    ASSERT_EQ(r.status, 200) << r.body;
    // The transfer request reaches the workbench as a new_session frame on the agent's socket.
    expect_frame(agent_ws, "new_session");

    auto list = list_for("agent1");
    const nlohmann::json* record = nullptr;
    // The last waiting wechat item in the list is kept.
    for (const auto& item : list)
        if (item["source"] == "wechat" && item["status"] == "waiting") record = &item;
    ASSERT_NE(record, nullptr) << list.dump();
    std::string session = (*record)["session_id"];

    ASSERT_EQ(http()
                  .post_json("/api/agent/accept", {{"session_id", session}}, token_for("agent1"))
                  .status,
              200);
    auto sent = http().post_json("/api/agent/message",
                                 {{"session_id", session}, {"content", "您好，我是坐席小李"}},
                                 token_for("agent1"));
    ASSERT_EQ(sent.status, 200) << sent.body;

    // The demo messaging provider kept the push for the platform user, in the company's name.
    auto st = db().query("SELECT tenant_id, channel, recipient, kind, body FROM provider_outbox"
                         " WHERE provider = 'messaging' ORDER BY id DESC LIMIT 1");
    // The agent's reply is pushed out through the messaging provider's outbox, addressed to the
    // platform openid with the channel type and owning tenant.
    ASSERT_TRUE(st.step()) << "nothing was pushed";
    EXPECT_EQ(st.int64(0), tenant_id("砚川演示公司"));
    EXPECT_EQ(st.text(1), "wechat_mp");
    EXPECT_EQ(st.text(2), "oFan9");
    EXPECT_EQ(st.text(3), "text");
    EXPECT_EQ(nlohmann::json::parse(st.text(4))["content"], "您好，我是坐席小李");
}

TEST_F(ChannelsTest, ScanBindingCreatesAComponentChannelOnceAndReturnsToTheConsole) {
    std::string admin = token_for("admin");
    auto status = http().get("/api/channels/wechat/bind-status", admin);
    ASSERT_EQ(status.status, 200);
    // configured must be true, or binding by scan is unavailable.
    EXPECT_EQ(status.json()["configured"], true);

    auto bind = http().post_json("/api/channels/wechat/bind-url",
                                 {{"auth_type", 3}, {"redirect", "https://evil.example/"}}, admin);
    ASSERT_EQ(bind.status, 200) << bind.body;
    std::string url = bind.json()["url"];
    std::string path = url.substr(service().base_url().size());
    auto page = http().get(path);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("模拟授权"), std::string::npos);
    // The ticket is taken as everything after "ticket=", relying on it being the URL's last
    // parameter.
    std::string ticket = path.substr(path.find("ticket=") + 7);

    auto [status_code, location] =
        post_form_no_redirect(service().base_url() + "/api/channels/wechat/authorize",
                              "ticket=" + ticket + "&app_id=wxbound01");
    // Authorization answers 303 to /admin/channels and creates one component-bound channel with
    // the authorized app id.
    EXPECT_EQ(status_code, 303);
    EXPECT_EQ(location, "/admin/channels");
    auto items = http().get("/api/channels", admin).json()["items"];
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]["bind_type"], "component");
    EXPECT_EQ(items[0]["app_id"], "wxbound01");

    // A used ticket is spent.
    EXPECT_EQ(http()
                  .request("POST", "/api/channels/wechat/authorize",
                           "ticket=" + ticket + "&app_id=wxbound02",
                           "application/x-www-form-urlencoded")
                  .status,
              404);
}

} // namespace
} // namespace yanchu::test
