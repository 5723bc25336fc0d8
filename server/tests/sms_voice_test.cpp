// SMS verification codes (through the demo outbox) and the voice endpoints.
#include "conversation_helpers.hpp"
#include "voice/espeak.hpp"

#include <regex>

namespace yanchu::test {
namespace {

// Every test starts a fresh conversation; its session_id goes into each request, and both helpers
// default to the same number, so repeated calls share that number's limits and code.
class SmsCodes : public ConversationTest {
  protected:
    void SetUp() override {
        ConversationTest::SetUp();
        session_ = start_chat("c-sms")["session_id"];
    }

    // Asks for a code for the fixture's conversation, by default for 13800138000.
    HttpResult request_code(const std::string& mobile = "13800138000") {
        return http().post_json("/api/sms/verify-code",
                                {{"session_id", session_}, {"mobile", mobile}});
    }
    HttpResult check(const std::string& code, const std::string& mobile = "13800138000") {
        return http().post_json("/api/sms/verify-code/check",
                                {{"session_id", session_}, {"mobile", mobile}, {"code", code}});
    }
    // The newest code the demo provider "delivered", read from the outbox as the admin sees it.
    std::string delivered_code() {
        auto r = http().get("/api/admin/sms/outbox", token_for("admin"));
        EXPECT_EQ(r.status, 200) << r.body;
        auto items = r.json()["items"];
        if (items.empty()) return "";
        std::string text = items[0]["text"];
        std::smatch m;
        EXPECT_TRUE(std::regex_search(text, m, std::regex("[0-9]{6}"))) << text;
        return m.str();
    }
    // Lets the 60-second resend window pass without waiting.
    void age_codes(long seconds) {
        // Every row's sent_at moves back, for all numbers; 61 seconds clears the 60-second window
        // with one to spare.
        db().execute("UPDATE sms_codes SET sent_at = sent_at - ?",
                     static_cast<std::int64_t>(seconds));
    }
    static std::string wrong_code(const std::string& code) {
        // Returns a six-digit value that is never equal to code: 000000, or 111111 when the code
        // itself is 000000.
        return code == "000000" ? "111111" : "000000";
    }

    std::string session_;
};

TEST_F(SmsCodes, RightCodeBindsTheNumberToTheConversationOnce) {
    ASSERT_EQ(request_code().status, 200);
    std::string code = delivered_code();
    ASSERT_EQ(code.size(), 6u);
    auto ok = check(code);
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM conversations WHERE session_id = ?"
                    " AND customer_phone = '13800138000'",
                    session_),
              1);
    // The same right code fails the second time, so a code binds only once.
    EXPECT_EQ(check(code).status, 400); // used up
    // Only a hash is stored.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM sms_codes WHERE instr(CAST(code_hash AS TEXT), ?) > 0", code),
        0);
}

TEST_F(SmsCodes, OneRequestPerNumberPerMinute) {
    ASSERT_EQ(request_code().status, 200);
    auto again = request_code();
    EXPECT_EQ(again.status, 429);
    // The 429 detail tells the caller to retry after some seconds.
    EXPECT_NE(again.detail().find("秒后再试"), std::string::npos) << again.detail();
    EXPECT_EQ(request_code("13900139000").status, 200); // another number is not held up
    age_codes(61);
    EXPECT_EQ(request_code().status, 200);
}

TEST_F(SmsCodes, NewCodeReplacesTheOldOne) {
    ASSERT_EQ(request_code().status, 200);
    std::string first = delivered_code();
    age_codes(61);
    ASSERT_EQ(request_code().status, 200);
    std::string second = delivered_code();
    // Two random codes can be equal, so the old code is only checked for refusal when it differs.
    if (first != second) EXPECT_EQ(check(first).status, 400);
    EXPECT_EQ(check(second).status, 200);
}

TEST_F(SmsCodes, ExpiredCodeIsRefused) {
    ASSERT_EQ(request_code().status, 200);
    std::string code = delivered_code();
    // Putting expires_at before sent_at makes every stored code expired, whatever the current time
    // is.
    db().execute("UPDATE sms_codes SET expires_at = sent_at - 1");
    auto r = check(code);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.detail(), "验证码已过期，请重新获取");
}

TEST_F(SmsCodes, FiveWrongTriesKillTheCode) {
    ASSERT_EQ(request_code().status, 200);
    std::string code = delivered_code();
    // Four wrong tries are refused one by one; the fifth wrong try kills the code, so even the
    // right code is refused afterwards.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(check(wrong_code(code)).status, 400);
    auto fifth = check(wrong_code(code));
    EXPECT_EQ(fifth.detail(), "验证码错误次数过多，请重新获取");
    EXPECT_EQ(check(code).status, 400);
}

TEST_F(SmsCodes, BadInputIsRefused) {
    // Eleven digits starting 128 and a ten-digit number are both refused with 422 before any
    // conversation lookup.
    EXPECT_EQ(request_code("12800138000").status, 422);
    EXPECT_EQ(request_code("1380013800").status, 422);
    auto unknown = http().post_json("/api/sms/verify-code", {{"session_id", "no-such-conversation"},
                                                             {"mobile", "13800138000"}});
    EXPECT_EQ(unknown.status, 404);
    // Registration codes need no conversation.
    auto reg = http().post_json("/api/sms/verify-code",
                                {{"session_id", "register"}, {"mobile", "13700137000"}});
    EXPECT_EQ(reg.status, 200) << reg.body;
}

TEST_F(SmsCodes, OutboxIsScopedToTheCompany) {
    ASSERT_EQ(request_code().status, 200);
    // admin_b's company sees nothing, super sees the single code across companies, and an agent
    // gets 403.
    auto b = http().get("/api/admin/sms/outbox", token_for("admin_b"));
    ASSERT_EQ(b.status, 200);
    EXPECT_TRUE(b.json()["items"].empty());
    auto op = http().get("/api/admin/sms/outbox", token_for("super"));
    EXPECT_EQ(op.json()["items"].size(), 1u);
    EXPECT_EQ(http().get("/api/admin/sms/outbox", token_for("agent1")).status, 403);
    // The code never reaches the request log.
    std::string code = delivered_code();
    // The service log is searched for the delivered code itself.
    EXPECT_EQ(service().log().find(code), std::string::npos);
}

using Voice = ServiceTest;

TEST_F(Voice, TextToSpeechAnswersWav) {
    // Synthesis needs the espeak-ng program, so without it the test is skipped rather than failed.
    if (!espeak_available()) GTEST_SKIP() << "espeak-ng is not installed";
    for (const char* text : {"您好，欢迎咨询", "Hello there"}) {
        auto r = http().post_json("/api/voice/tts", {{"text", text}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.header("content-type"), "audio/wav");
        // A standard WAV header is 44 bytes, so a longer body carries audio; "RIFF" at offset 0
        // and "WAVE" at offset 8 are the RIFF chunk ids.
        ASSERT_GT(r.body.size(), 44u);
        EXPECT_EQ(r.body.substr(0, 4), "RIFF");
        EXPECT_EQ(r.body.substr(8, 4), "WAVE");
    }
}

TEST_F(Voice, TextToSpeechRefusesEmptyAndOverlongText) {
    // Blank-only text, 501 characters and a body with no text field are each refused with 422.
    EXPECT_EQ(http().post_json("/api/voice/tts", {{"text", "   "}}).status, 422);
    EXPECT_EQ(http().post_json("/api/voice/tts", {{"text", std::string(501, 'a')}}).status, 422);
    EXPECT_EQ(http().post_json("/api/voice/tts", nlohmann::json::object()).status, 422);
}

TEST_F(Voice, SpeechRecognitionSaysItIsNotConfigured) {
    // The uploaded file is a tiny fake WAV header; the endpoint must answer 503 with a "not
    // configured" message whatever the audio.
    auto r =
        http().post_multipart("/api/voice/asr", "file", "speech.wav", "RIFF0000WAVE", "audio/wav");
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.detail().find("语音识别未配置"), std::string::npos) << r.body;
}

} // namespace
} // namespace yanchu::test
