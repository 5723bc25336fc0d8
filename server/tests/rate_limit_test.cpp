// Limits on the public doors: sign-in per account and per address, new chat conversations
// per address, SMS codes per address and per number, reading aloud per address, and what a
// company is billed for. A client bound to another loopback address (127.0.0.x) is another
// caller to the service.
#include "conversation_helpers.hpp"

#include "core/clock.hpp"

namespace yanchu::test {
namespace {

using namespace std::chrono_literals;

using SignInLimits = ServiceTest;

// Against one account from one address, the first four wrong passwords get 400. The fifth locks
// the account with 429 and Retry-After 60.
TEST_F(SignInLimits, RepeatedWrongPasswordsLockTheAccountForAWhile) {
    const nlohmann::json wrong = {{"username", "agent2"}, {"password", "guess"}};
    std::vector<std::string> details;
    for (int i = 0; i < 4; ++i) {
        auto r = http().post_json("/api/login", wrong);
        ASSERT_EQ(r.status, 400) << i << r.body;
        details.push_back(r.detail());
    }
    // Only the first and fourth details are checked. The fourth adds a warning that one more miss
    // locks the account, and that warning counts the single attempt left before the fifth.
    EXPECT_EQ(details[0], "账号或密码错误");
    EXPECT_EQ(details[3], "账号或密码错误，再错 1 次账号将被临时锁定");

    auto fifth = http().post_json("/api/login", wrong);
    EXPECT_EQ(fifth.status, 429) << fifth.body;
    EXPECT_EQ(fifth.header("retry-after"), "60");
    EXPECT_EQ(fifth.detail(), "密码错误次数过多，账号已临时锁定，请 60 秒后再试");

    // While locked even the right password is refused, with the time left.
    auto right = http().post_json("/api/login", {{"username", "agent2"}, {"password", "agent123"}});
    // While locked, the correct password is refused as well. Retry-After is only required to be
    // present here, since it reports the time left rather than a fresh 60.
    EXPECT_EQ(right.status, 429) << right.body;
    EXPECT_NE(right.detail().find("账号已临时锁定"), std::string::npos) << right.body;
    EXPECT_FALSE(right.header("retry-after").empty());

    // Another account signs in as usual.
    auto other = http().post_json("/api/login", {{"username", "agent1"}, {"password", "agent123"}});
    // The lock binds to the guessed account: agent1, from the same address, signs in with 200.
    EXPECT_EQ(other.status, 200) << other.body;
}

// A name with no user behind it follows the same four-400-then-429 sequence as a real account.
TEST_F(SignInLimits, AnUnknownNameLocksLikeAKnownOne) {
    const nlohmann::json wrong = {{"username", "nobody-here"}, {"password", "guess"}};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(http().post_json("/api/login", wrong).status, 400);
    EXPECT_EQ(http().post_json("/api/login", wrong).status, 429);
}

TEST_F(SignInLimits, TheOwnerSignsInFromElsewhereWhileTheGuesserStaysLocked) {
    const nlohmann::json wrong = {{"username", "agent2"}, {"password", "guess"}};
    const nlohmann::json right = {{"username", "agent2"}, {"password", "agent123"}};
    for (int i = 0; i < 5; ++i)
        http().post_json("/api/login", wrong);
    ASSERT_EQ(http().post_json("/api/login", wrong).status, 429);

    // HttpClient's second argument binds the client to another loopback address, which the service
    // treats as a separate caller.
    HttpClient owner(service().base_url(), "127.0.0.2");
    auto r = owner.post_json("/api/login", right);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(http().post_json("/api/login", right).status, 429)
        << "the owner's sign-in elsewhere does not unlock the guessing address";
}

// Twenty misses spread over four addresses put the account under a guard. A new address is then
// locked by its first wrong password, yet the correct password from yet another address still gets
// 200.
TEST_F(SignInLimits, GuessingSpreadOverAddressesIsCappedWithoutLockingTheOwnerOut) {
    const nlohmann::json wrong = {{"username", "agent2"}, {"password", "guess"}};
    // Four addresses spend their five wrong passwords each: the account is then under guard.
    for (int a = 3; a < 7; ++a) {
        HttpClient guesser(service().base_url(), "127.0.0." + std::to_string(a));
        for (int i = 0; i < 5; ++i)
            guesser.post_json("/api/login", wrong);
    }
    HttpClient fresh(service().base_url(), "127.0.0.7");
    auto first = fresh.post_json("/api/login", wrong);
    EXPECT_EQ(first.status, 429) << "a new address is locked after one wrong password";
    EXPECT_FALSE(first.header("retry-after").empty());

    HttpClient owner(service().base_url(), "127.0.0.8");
    auto r = owner.post_json("/api/login", {{"username", "agent2"}, {"password", "agent123"}});
    EXPECT_EQ(r.status, 200) << r.body;
}

using SpeechLimits = ServiceTest;

TEST_F(SpeechLimits, ReadingAloudIsLimitedPerAddress) {
    const nlohmann::json text = {{"text", "好"}};
    for (int i = 0; i < 20; ++i)
        ASSERT_NE(http().post_json("/api/voice/tts", text).status, 429) << i;
    auto refused = http().post_json("/api/voice/tts", text);
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_FALSE(refused.header("retry-after").empty());
    EXPECT_NE(refused.detail().find("语音朗读过于频繁"), std::string::npos) << refused.body;

    HttpClient other(service().base_url(), "127.0.0.2");
    EXPECT_NE(other.post_json("/api/voice/tts", text).status, 429);
}

using ChatLimits = ConversationTest;

// Thirty new conversations from one address succeed and the next is refused. Each request carries
// a distinct client_id so every one is a new conversation rather than a reuse.
TEST_F(ChatLimits, NewConversationsPerAddressAreLimited) {
    for (int i = 0; i < 30; ++i) {
        auto r = http().post_json("/api/chat/session", {{"source", "http://localhost/chat"},
                                                        {"client_id", "flood-" + std::to_string(i)}});
        ASSERT_EQ(r.status, 200) << i << r.body;
    }
    auto refused = http().post_json("/api/chat/session", {{"source", "http://localhost/chat"},
                                                          {"client_id", "flood-31"}});
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_FALSE(refused.header("retry-after").empty());
    EXPECT_NE(refused.detail().find("新建会话过于频繁"), std::string::npos) << refused.body;
}

// Forty resumptions of one stored session, more than the 30 new ones allowed, all come back with
// reused = true. Reopening therefore does not consume the new-conversation allowance.
TEST_F(ChatLimits, ContinuingAStoredConversationIsNotCounted) {
    std::string id = start_chat("c-reload")["session_id"];
    for (int i = 0; i < 40; ++i) {
        auto again = start_chat("c-reload", "http://localhost/chat", id);
        ASSERT_EQ(again["reused"], true) << i;
    }
}

// The sessions figure in billing usage stays unchanged after five conversations with no visitor
// message. It rises by exactly 1 once a visitor writes, and the echoed message frame is awaited
// before the figure is read again.
TEST_F(ChatLimits, ACompanyPaysOnlyForConversationsInWhichTheVisitorWrote) {
    std::string admin = token_for("admin");
    auto usage = [&] { return http().get("/api/billing/usage", admin).json()["usage"]["sessions"].get<int>(); };
    const int before = usage();
    for (int i = 0; i < 5; ++i)
        start_chat("c-silent-" + std::to_string(i));
    EXPECT_EQ(usage(), before);

    WsClient visitor;
    std::string id = start_chat("c-writes")["session_id"];
    open_visitor(visitor, id);
    visitor.send({{"type", "message"}, {"content", "你好"}});
    expect_frame(visitor, "message");
    EXPECT_EQ(usage(), before + 1);
}

using SmsLimits = ConversationTest;

// Ten codes to ten different numbers (13800001000 to 13800001009) from one address succeed. An
// eleventh to a fresh number is refused, so this limit counts the address, not the number.
TEST_F(SmsLimits, CodesPerAddressAreLimitedWhateverTheNumber) {
    for (int i = 0; i < 10; ++i) {
        auto r = http().post_json("/api/sms/verify-code",
                                  {{"session_id", "register"}, {"mobile", "1380000" + std::to_string(1000 + i)}});
        ASSERT_EQ(r.status, 200) << i << r.body;
    }
    auto refused = http().post_json("/api/sms/verify-code",
                                    {{"session_id", "register"}, {"mobile", "13900001111"}});
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_NE(refused.detail().find("验证码请求过于频繁"), std::string::npos) << refused.body;
    EXPECT_FALSE(refused.header("retry-after").empty());
}

// Rows are written straight into sms_codes so the daily cap can be reached without waiting. The
// salt and hash are placeholders that nothing here reads back.
TEST_F(SmsLimits, ANumberGetsAtMostTenCodesADay) {
    // Ten codes sent over the last hours, each more than a minute apart.
    std::int64_t now = now_unix();
    // sent_at for i = 0 is now − 3600 and for i = 9 is now − 4680, 120 s apart, so all ten fall in
    // the last day. Each row expires 300 s after its own sending.
    for (int i = 0; i < 10; ++i)
        db().execute("INSERT INTO sms_codes(mobile, scope, salt, code_hash, sent_at, expires_at)"
                     " VALUES('13700001234', 'register', x'00', x'00', ?, ?)",
                     now - 3600 - i * 120, now - 3600 - i * 120 + 300);
    // The eleventh request for that number gets 429 with the daily-cap detail rather than the
    // per-address one, because this address has sent nothing yet.
    auto refused = http().post_json("/api/sms/verify-code",
                                    {{"session_id", "register"}, {"mobile", "13700001234"}});
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_EQ(refused.detail(), "该手机号今日获取验证码次数已达上限，请明天再试");
}

} // namespace
} // namespace yanchu::test
