// SMS templates: the account and the approved templates come from the provider, only an
// approved notification template can be chosen, and the chosen one reaches a visitor with a
// bound phone when an agent accepts.
#include "conversation_helpers.hpp"

namespace yanchu::test {
namespace {

// The fixture adds choose, which PUTs {"notify_template_code": code} as the given user, admin by
// default.
class SmsTemplates : public ConversationTest {
  protected:
    HttpResult choose(const std::string& code, const std::string& user = "admin") {
        return http().request("PUT", "/api/admin/sms/templates",
                              nlohmann::json{{"notify_template_code", code}}.dump(),
                              "application/json", token_for(user));
    }
};

TEST_F(SmsTemplates, AccountAndApprovedTemplatesComeFromTheProvider) {
    // One page combines the provider account's balance, the provider's template list and the
    // company's current choice.
    auto r = http().get("/api/admin/sms/templates", token_for("admin"));
    ASSERT_EQ(r.status, 200) << r.body;
    auto page = r.json();
    EXPECT_TRUE(page["balance"]["balance"].is_number());
    EXPECT_GT(page["balance"]["dailyQuota"].get<int>(), 0);
    ASSERT_FALSE(page["templates"].empty());
    for (const auto& t : page["templates"]) {
        EXPECT_FALSE(t["code"].get<std::string>().empty());
        EXPECT_TRUE(t["variableList"].is_array());
    }
    // An empty code means that no notification template is chosen yet.
    EXPECT_EQ(page["notify_template_code"], "");
}

TEST_F(SmsTemplates, OnlyAnApprovedNotificationTemplateCanBeChosen) {
    // As in every test here, the page is loaded and its answer ignored before any template is
    // chosen.
    http().get("/api/admin/sms/templates", token_for("admin"));
    // An unknown code and an approved verification template are both refused with 422, while an
    // empty code switches the notice off and succeeds.
    EXPECT_EQ(choose("SMS_NOPE").status, 422);
    EXPECT_EQ(choose("SMS_100001").status, 422) << "a verification template is not a notice";
    auto ok = choose("SMS_100002");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["notify_template_code"], "SMS_100002");
    auto off = choose("");
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(off.json()["notify_template_code"], "");
}

TEST_F(SmsTemplates, TheChosenTemplateReachesTheVisitorWhenAnAgentAccepts) {
    http().get("/api/admin/sms/templates", token_for("admin"));
    ASSERT_EQ(choose("SMS_100003").status, 200);

    WsClient visitor;
    // The phone is bound when the conversation is created, which is the precondition for the
    // notice.
    auto chat = http().post_json("/api/chat/session", {{"source", "http://localhost/chat"},
                                                       {"customer_phone", "13800138000"},
                                                       {"client_id", "c-phone"}});
    std::string id = chat.json()["session_id"];
    open_visitor(visitor, id);
    // The visitor asks for a human and an agent then accepts; the notice is expected as a result
    // of that acceptance.
    visitor.send({{"type", "transfer"}});
    expect_frame(visitor, "transfer_result");
    auto r = http().post_json("/api/agent/accept", {{"session_id", id}}, token_for("agent1"));
    ASSERT_EQ(r.status, 200) << r.body;

    // The demo provider does not send anything; it records each message in sms_outbox, so the
    // notice can be read back here.
    auto st = db().query("SELECT mobile, purpose, text, template_code FROM sms_outbox"
                         " WHERE purpose = 'notify'");
    ASSERT_TRUE(st.step()) << "the notice is in the demo outbox";
    EXPECT_EQ(st.text(0), "13800138000");
    EXPECT_EQ(st.text(3), "SMS_100003");
    // The filled text must name the company, and a leftover "${" would mean an unfilled variable.
    EXPECT_NE(st.text(2).find("砚川演示公司"), std::string::npos) << st.text(2);
    EXPECT_EQ(st.text(2).find("${"), std::string::npos) << "every variable is filled";
    EXPECT_FALSE(st.step()) << "one notice";
}

// Each of the two conversations lacks exactly one precondition: the first has no template chosen,
// the second no phone, so neither may leave a notify row.
TEST_F(SmsTemplates, NoPhoneOrNoTemplateSendsNothing) {
    http().get("/api/admin/sms/templates", token_for("admin"));
    WsClient first;
    active_conversation(first, "agent1", "c-nophone-1"); // no template chosen yet
    ASSERT_EQ(choose("SMS_100002").status, 200);
    WsClient second;
    active_conversation(second, "agent1", "c-nophone-2"); // no phone bound
    auto st = db().query("SELECT COUNT(*) FROM sms_outbox WHERE purpose = 'notify'");
    st.step();
    EXPECT_EQ(st.int64(0), 0);
}

} // namespace
} // namespace yanchu::test
