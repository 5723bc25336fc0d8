// WeCom and Douyin callbacks against the real service, with requests built here from the
// platforms' published algorithms (not from the service's own code): WeCom's SHA-1 signature
// over the sorted token, timestamp, nonce and ciphertext and its AES-256-CBC envelope; Douyin's
// SHA-1 of the client secret followed by the body.
#include "channels/wecom_protocol.hpp"
#include "conversation_helpers.hpp"

#include <ctime>
#include <glib.h>
#include <openssl/evp.h>

namespace yanchu::test {
namespace {

// --- What the platforms do, written from their documentation -------------------------------

std::string sha1_hex(const std::string& data) {
    // Returns the SHA-1 digest as hex text from GLib. The explicit length makes every byte of the
    // input count, embedded NULs included. GLib's buffer must be released with g_free, so it is
    // copied into a std::string first.
    gchar* hex = g_compute_checksum_for_string(G_CHECKSUM_SHA1, data.c_str(),
                                               static_cast<gssize>(data.size()));
    std::string out = hex;
    g_free(hex);
    return out;
}

// Sorts the parts bytewise and hashes them joined with no separator, so the order of the arguments
// does not matter: {"b", "a"} and {"a", "b"} both hash "ab". The same helper signs requests and
// checks the MsgSignature of the service's replies.
std::string sorted_sha1(std::vector<std::string> parts) {
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (const auto& p : parts)
        joined += p;
    return sha1_hex(joined);
}

// Appending "=" turns the 43-character EncodingAESKey into 44 base64 characters. Those decode to
// 32 bytes (44 / 4 × 3 − 1), the AES-256 key that both helpers below use.
std::string key_bytes(const std::string& encoding_aes_key) {
    gsize len = 0;
    guchar* raw = g_base64_decode((encoding_aes_key + "=").c_str(), &len);
    std::string out(reinterpret_cast<char*>(raw), len);
    g_free(raw);
    return out;
}

// Runs AES-256-CBC in one pass. The key pointer is passed as the IV too, and EVP reads only its
// first 16 bytes as the IV. The caller must hand in whole 16-byte blocks, because padding is
// switched off. Return codes are not read, so a failed call shows up only as wrong or short
// output.
std::string aes_cbc(const std::string& key, const std::string& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    auto k = reinterpret_cast<const unsigned char*>(key.data());
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, k, k, encrypt ? 1 : 0);
    // PKCS#7 to 32-byte blocks is added and stripped by the callers. EVP's own 16-byte padding
    // would add a block on encryption and reject the 32-byte padding on decryption.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // One block of headroom beyond the input covers what EVP_CipherUpdate may write before
    // EVP_CipherFinal_ex adds its part at offset n.
    std::string out(in.size() + 16, '\0');
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(in.data()),
                     static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    // Cuts the buffer to the bytes actually produced by the update and final calls.
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// Standard base64 encoding of raw bytes, the form the Encrypt element and the echostr carry.
std::string base64(const std::string& bytes) {
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = text;
    g_free(text);
    return out;
}

// random(16) + length (4, network order) + message + receiver id, PKCS#7-padded to 32 bytes.
// `corrupt_padding` makes the last padding byte disagree with the others.
std::string wecom_encrypt(const std::string& encoding_aes_key, const std::string& message,
                          const std::string& receiver, bool corrupt_padding = false) {
    // The 16-byte prefix is fixed text. Both this file's decryption and the service read the
    // message length after it, at offsets 16 to 19.
    std::string plain = "0123456789abcdef";
    auto len = static_cast<std::uint32_t>(message.size());
    // Writes the length most significant byte first. A 300-byte message gives the bytes 0x00 0x00
    // 0x01 0x2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        plain += static_cast<char>((len >> shift) & 0xff);
    plain += message + receiver;
    // Pad is always 1 to 32, and a length already on a 32-byte boundary gets a whole extra block.
    // A 40-byte plaintext gets 24 bytes of value 24 and grows to 64.
    std::size_t pad = 32 - plain.size() % 32;
    plain.append(pad, static_cast<char>(pad));
    // Keeps the last byte a plausible pad value that disagrees with the rest. A pad of 24 ends in
    // 23, and a pad of 1 ends in 2, so only a check of every padding byte catches it.
    if (corrupt_padding) plain.back() = static_cast<char>(pad == 1 ? 2 : pad - 1);
    // The ciphertext is returned base64-encoded, as it goes into the Encrypt element or the
    // echostr.
    return base64(aes_cbc(key_bytes(encoding_aes_key), plain, true));
}

// The message inside a ciphertext, and its receiver id.
std::pair<std::string, std::string> wecom_decrypt(const std::string& encoding_aes_key,
                                                  const std::string& encrypted) {
    // Reverses wecom_encrypt. It trusts the last byte as the pad length without checking the other
    // padding bytes, which is enough for replies the service produced.
    gsize len = 0;
    guchar* raw = g_base64_decode(encrypted.c_str(), &len);
    std::string cipher(reinterpret_cast<char*>(raw), len);
    g_free(raw);
    std::string plain = aes_cbc(key_bytes(encoding_aes_key), cipher, false);
    // Strips as many bytes as the last byte's value, e.g. 24 for a plaintext padded with 24 ×
    // 0x18.
    plain.resize(plain.size() - static_cast<unsigned char>(plain.back()));
    std::size_t msg_len = 0;
    // Reads the big-endian 32-bit length at offsets 16 to 19, right after the 16-byte prefix.
    for (int i = 16; i < 20; ++i)
        msg_len = (msg_len << 8) | static_cast<unsigned char>(plain[i]);
    // The message starts at byte 20. Everything after it, up to the stripped padding, is the
    // receiver id that the tests compare with the CorpID.
    return {plain.substr(20, msg_len), plain.substr(20 + msg_len)};
}

// Finds only the first opening and first closing tag, with no notion of nesting. The +2 skips "<"
// and ">". A CDATA wrapper is removed by dropping 9 characters for "<![CDATA[" and 12 for those
// plus "]]>". A missing tag gives "".
std::string xml_text(const std::string& xml, const std::string& tag) {
    auto open = xml.find("<" + tag + ">");
    auto close = xml.find("</" + tag + ">");
    if (open == std::string::npos || close == std::string::npos) return "";
    std::string inner = xml.substr(open + tag.size() + 2, close - open - tag.size() - 2);
    if (inner.starts_with("<![CDATA[")) inner = inner.substr(9, inner.size() - 12);
    return inner;
}

// The CorpID serves as the channel's app_id, the ToUserName, and the receiver id sealed inside
// every ciphertext.
constexpr const char* kCorpId = "ww0a1b2c3d4e5f6a7b";
// Sent as AgentID text in the messages. The agent reply test expects it back as the integer
// agentid 1000002.
constexpr const char* kAgentId = "1000002";
// A key as the platform generates it (its last character's spare bits are not zero).
constexpr const char* kAesKey = "jWaGi1cf9iCvKQrPAlJpGcgo8JC8bnEo3jzmA2v6E8H";
// The same secret is stored as the Douyin channel's app_secret and used by douyin_post to sign
// bodies. Any other secret must give 403.
constexpr const char* kClientSecret = "dy-client-secret-0001";

// Builds the plain text message that goes inside the encryption. MsgId is what the resend test
// repeats to check that one message is taken only once.
std::string wecom_text(const std::string& member, const std::string& content,
                       const std::string& msg_id) {
    return std::string("<xml><ToUserName><![CDATA[") + kCorpId +
           "]]></ToUserName><FromUserName><![CDATA[" + member +
           "]]></FromUserName><CreateTime>1800000000</CreateTime><MsgType><![CDATA[text]]>"
           "</MsgType><Content><![CDATA[" +
           content + "]]></Content><MsgId>" + msg_id + "</MsgId><AgentID>" + kAgentId +
           "</AgentID></xml>";
}

// from_user_id is the customer. to_user_id reappears as open_id in the send URL.
// conversation_short_id and server_message_id come back as conversation_id and msg_id in the reply
// push. client_key must be the channel's app_id.
nlohmann::json douyin_text(const std::string& open_id, const std::string& text,
                           const std::string& message_id) {
    return {{"event", "im_receive_msg"},
            {"client_key", "awdemo0001"},
            {"from_user_id", open_id},
            {"to_user_id", "company-account-open-id"},
            {"log_id", "2023429834752345783"},
            {"content",
             {{"conversation_short_id", "@conv-" + open_id},
              {"server_message_id", message_id},
              {"conversation_type", 1},
              {"message_type", "text"},
              {"text", text},
              {"create_time", 1700000000000LL}}}};
}

// Defaults give a genuine request, and each field bends one part of it. age is subtracted in
// seconds from the current time; a 900-second age is refused.
struct WecomOptions {
    long age = 0;
    std::string token;    // "" = the channel's
    std::string receiver; // "" = the CorpID
    bool corrupt_padding = false;
    std::string envelope; // "" = the documented one around the ciphertext
};

// Channels are created through the admin API so that the service fills in the token; the callback
// path comes from the returned id. The helpers read the service's database to see what was stored
// or pushed.
class PlatformCallbackTest : public ConversationTest {
  protected:
    // Returns the created channel as JSON. wecom_post reads its "token" field to sign requests.
    nlohmann::json create(const nlohmann::json& form) {
        auto r = http().post_json("/api/channels", form, token_for("admin"));
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json();
    }
    nlohmann::json wecom_channel() {
        return create({{"name", "企业微信"},
                       {"channel_type", "wecom"},
                       {"app_id", kCorpId},
                       {"app_secret", "corp-app-secret"},
                       {"aes_key", kAesKey}});
    }
    nlohmann::json douyin_channel() {
        return create({{"name", "抖音私信"},
                       {"channel_type", "douyin"},
                       {"app_id", "awdemo0001"},
                       {"app_secret", kClientSecret},
                       {"aes_key", ""}});
    }
    // The id is read as an int, as the create endpoint returns it.
    static std::string callback(const nlohmann::json& c) {
        return "/api/channels/" + std::to_string(c["id"].get<int>()) + "/callback";
    }

    // The signature always covers the ciphertext just made, even when o.envelope replaces the
    // body. So the doctype_outside case fails on the envelope itself and not on the signature.
    HttpResult wecom_post(const nlohmann::json& c, const std::string& inner,
                          const WecomOptions& o = {}) {
        std::string encrypted = wecom_encrypt(
            kAesKey, inner, o.receiver.empty() ? kCorpId : o.receiver, o.corrupt_padding);
        // Current time minus o.age. With the default age of 0 the timestamp is fresh.
        std::string ts = std::to_string(static_cast<long long>(std::time(nullptr) - o.age));
        std::string token = o.token.empty() ? c["token"].get<std::string>() : o.token;
        // Signs the token, timestamp, fixed nonce and ciphertext, and sends the same nonce in the
        // query, so only the token or timestamp options can make the signature disagree.
        std::string sig = sorted_sha1({token, ts, "1372623149", encrypted});
        std::string body = o.envelope.empty() ? std::string("<xml><ToUserName><![CDATA[") +
                                                    kCorpId + "]]></ToUserName><AgentID><![CDATA[" +
                                                    kAgentId + "]]></AgentID><Encrypt><![CDATA[" +
                                                    encrypted + "]]></Encrypt></xml>"
                                              : o.envelope;
        return http().request("POST",
                              callback(c) + "?msg_signature=" + sig + "&timestamp=" + ts +
                                  "&nonce=1372623149",
                              body, "text/xml");
    }

    // The header is SHA-1 over the secret followed by the exact body bytes, so the body must be
    // sent unchanged. The Msg-Id header goes out only when given; the resend test relies on it.
    HttpResult douyin_post(const nlohmann::json& c, const std::string& body,
                           const std::string& msg_id = "",
                           const std::string& secret = kClientSecret) {
        HttpClient::Headers headers{{"X-Douyin-Signature", sha1_hex(secret + body)}};
        if (!msg_id.empty()) headers.emplace_back("Msg-Id", msg_id);
        return http().request("POST", callback(c), body, "application/json", "", headers);
    }

    // Counts customer messages that belong to platform conversations, via the join on
    // channel_conversations.
    std::int64_t customer_messages() {
        // Only the platforms' conversations: the demo data holds web chats of its own.
        auto st = db().query("SELECT COUNT(*) FROM messages m JOIN channel_conversations cc"
                             " ON cc.conversation_id = m.conversation_id"
                             " WHERE m.sender = 'customer'");
        st.step();
        return st.int64(0);
    }

    // The newest push the demo messaging provider kept: recipient and body.
    std::pair<std::string, nlohmann::json> last_push() {
        // Takes the newest outbox row by id. It gives {"", null} when nothing was pushed. The body
        // is parsed as JSON whose "request" holds the url and body the tests check.
        auto st = db().query("SELECT recipient, body FROM provider_outbox"
                             " WHERE provider = 'messaging' ORDER BY id DESC LIMIT 1");
        if (!st.step()) return {"", nullptr};
        return {st.text(0), nlohmann::json::parse(st.text(1))};
    }

    // Agent1 accepts the platform user's queued conversation and answers.
    void agent_answers(const std::string& user_ref, const std::string& text) {
        // Finds the user's newest conversation, has agent1 accept it, then sends the text. The
        // ASSERTs end this void helper early on failure.
        std::string session;
        {
            // Ended before token_for writes on the same connection: a read still open there
            // would hold an old snapshot that cannot become a write.
            auto st = db().query("SELECT c.session_id FROM channel_conversations cc JOIN"
                                 " conversations c ON c.id = cc.conversation_id"
                                 " WHERE cc.user_ref = ? ORDER BY c.id DESC LIMIT 1",
                                 user_ref);
            ASSERT_TRUE(st.step()) << "no conversation of " << user_ref;
            session = st.text(0);
        }
        auto agent = token_for("agent1");
        ASSERT_EQ(http().post_json("/api/agent/accept", {{"session_id", session}}, agent).status,
                  200);
        auto sent = http().post_json("/api/agent/message",
                                     {{"session_id", session}, {"content", text}}, agent);
        ASSERT_EQ(sent.status, 200) << sent.body;
    }
};

// --- WeCom -----------------------------------------------------------------------------------

TEST(WecomProtocol, OpensThePublishedExampleAndRefusesTamperedText) {
    // The example of the platform's encryption guide: token QDG6eK, its EncodingAESKey and
    // CorpID, and the echostr of a URL check.
    const std::string echostr = "P9nAzCzyDtyTWESHep1vC5X9xho/qYX3Zpb4yKa9SKld1DsH3Iyt3tP3zNdtp+"
                                "4RPcs8TgAE7OaBO+FZXvnaqQ==";
    // The signature of the published example must match its known digest.
    EXPECT_EQ(wecom::signature("QDG6eK", "1409659589", "263014780", echostr),
              "5c45ff5e21c57e6ad56bac8758b79b1d9ac89fd3");
    auto key = wecom::aes_key("jWaGi1cf9iCvKQrPAlJpGcgo8JC8bnEo3jzmA2v6E8H");
    ASSERT_TRUE(key);
    // open reports ok or an error, and on success the inner message and the receiver id.
    auto opened = wecom::open(*key, echostr);
    ASSERT_TRUE(opened.ok) << opened.error;
    EXPECT_EQ(opened.message, "1616140317555161061");
    EXPECT_EQ(opened.receiver, "wx5823bf96d3bd56c7");

    std::string tampered = echostr;
    // Swaps one base64 character for a different one, which changes the decoded ciphertext;
    // opening it must then fail.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(wecom::open(*key, tampered).ok);
    EXPECT_FALSE(wecom::open(*key, "not base64!").ok);
    EXPECT_FALSE(wecom::open(*key, base64(std::string(16, 'x'))).ok); // not 32-byte blocks
    // Keys that must be refused: empty, short, a 43-character key whose last character differs
    // from the valid one, and a 44-character key.
    for (const char* bad : {"", "short", "jWmYm7qr5nMoAUwZRjGtBxmz3KA1tkAj3ykkR6q2B2+",
                            "jWaGi1cf9iCvKQrPAlJpGcgo8JC8bnEo3jzmA2v6E8HC"})
        EXPECT_FALSE(wecom::aes_key(bad)) << bad;
}

// Checks the URL-verification GET. The decrypted echostr comes back as plain text only when the
// signature, timestamp and receiver id all hold.
TEST_F(PlatformCallbackTest, WecomUrlCheckAnswersTheDecryptedEchoOnlyWhenSigned) {
    auto c = wecom_channel();
    std::string echo = wecom_encrypt(kAesKey, "echo-9876543210", kCorpId);
    std::string ts = std::to_string(static_cast<long long>(std::time(nullptr)));
    auto url = [&](const std::string& token, const std::string& stamp, const std::string& text) {
        // The echostr is base64 and may contain "+", "/" and "=", so it is escaped for the query.
        // The signature is computed over the unescaped text.
        gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, false);
        std::string out = callback(c) +
                          "?msg_signature=" + sorted_sha1({token, stamp, "42", text}) +
                          "&timestamp=" + stamp + "&nonce=42&echostr=" + escaped;
        g_free(escaped);
        return out;
    };
    auto ok = http().get(url(c["token"], ts, echo));
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.body, "echo-9876543210");
    // A wrong token breaks the signature.
    EXPECT_EQ(http().get(url("wrong-token", ts, echo)).status, 403);
    // The example's fixed timestamp is signed correctly but is long past, so it is refused.
    EXPECT_EQ(http().get(url(c["token"], "1409659589", echo)).status, 403);
    // Correctly signed, but sealed for another receiver id, so it is refused.
    EXPECT_EQ(http().get(url(c["token"], ts, wecom_encrypt(kAesKey, "x", "wwOtherCorp"))).status,
              403);
}

// One row per message case. The fields map onto WecomOptions, and a receiver of "" means the
// CorpID.
struct WecomCase {
    const char* name;
    std::string inner;
    int age;
    bool bad_token;
    const char* receiver;
    bool corrupt_padding;
    std::string envelope;
    int status;
};

class WecomMessages : public PlatformCallbackTest,
                      public ::testing::WithParamInterface<WecomCase> {};

// A fresh channel per case. Exactly one customer message is stored when the status is 200, and
// none otherwise.
TEST_P(WecomMessages, AreTakenOnlyWhenGenuine) {
    const auto& p = GetParam();
    auto c = wecom_channel();
    auto r = wecom_post(c, p.inner,
                        {.age = p.age,
                         .token = p.bad_token ? "not-the-token" : "",
                         .receiver = p.receiver,
                         .corrupt_padding = p.corrupt_padding,
                         .envelope = p.envelope});
    EXPECT_EQ(r.status, p.status) << r.body;
    EXPECT_EQ(customer_messages(), p.status == 200 ? 1 : 0);
}

// Bad signatures, stale timestamps and foreign receivers give 403. Bad padding, a DOCTYPE or
// undeclared entity inside the decrypted XML, invalid UTF-8, and a DOCTYPE in the outer envelope
// give 400.
INSTANTIATE_TEST_SUITE_P(
    Channels, WecomMessages,
    ::testing::Values(
        WecomCase{"valid", wecom_text("zhangsan", "你好", "1001"), 0, false, "", false, "", 200},
        WecomCase{"bad_signature", wecom_text("zhangsan", "你好", "1002"), 0, true, "", false, "",
                  403},
        WecomCase{"old_timestamp", wecom_text("zhangsan", "你好", "1003"), 900, false, "", false,
                  "", 403},
        WecomCase{"other_receiver", wecom_text("zhangsan", "你好", "1004"), 0, false,
                  "wwSomeOtherCorp", false, "", 403},
        WecomCase{"bad_padding", wecom_text("zhangsan", "你好", "1005"), 0, false, "", true, "",
                  400},
        WecomCase{"doctype_inside",
                  R"(<!DOCTYPE xml [<!ENTITY x SYSTEM "file:///etc/passwd">]><xml>)"
                  R"(<FromUserName>zhangsan</FromUserName><MsgType>text</MsgType>)"
                  R"(<Content>&x;</Content></xml>)",
                  0, false, "", false, "", 400},
        WecomCase{"entity_inside",
                  "<xml><FromUserName>zhangsan</FromUserName><MsgType>text</MsgType>"
                  "<Content>&lol;</Content></xml>",
                  0, false, "", false, "", 400},
        WecomCase{"invalid_utf8", wecom_text("zhangsan", "\xC3\x28\xFF", "1006"), 0, false, "",
                  false, "", 400},
        WecomCase{"doctype_outside", wecom_text("zhangsan", "你好", "1007"), 0, false, "", false,
                  R"(<!DOCTYPE xml [<!ENTITY e "x">]><xml><Encrypt>&e;</Encrypt></xml>)", 400}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply sits in the body of the webhook's own response, encrypted and signed with the channel
// token.
TEST_F(PlatformCallbackTest, WecomAnswersInAnEncryptedSignedPassiveReplyAndTakesAResendOnce) {
    auto c = wecom_channel();
    auto r = wecom_post(c, wecom_text("lisi", "你好", "2001"));
    ASSERT_EQ(r.status, 200) << r.body;
    std::string encrypted = xml_text(r.body, "Encrypt");
    ASSERT_FALSE(encrypted.empty()) << r.body;
    // The reply's signature is recomputed from its own TimeStamp and Nonce elements plus the
    // ciphertext.
    EXPECT_EQ(xml_text(r.body, "MsgSignature"),
              sorted_sha1({c["token"], xml_text(r.body, "TimeStamp"), xml_text(r.body, "Nonce"),
                           encrypted}));
    // Decrypts the reply with the same key. The receiver sealed inside must be the CorpID.
    auto [reply, receiver] = wecom_decrypt(kAesKey, encrypted);
    EXPECT_EQ(receiver, kCorpId);
    EXPECT_EQ(xml_text(reply, "ToUserName"), "lisi");
    EXPECT_EQ(xml_text(reply, "FromUserName"), kCorpId);
    EXPECT_EQ(xml_text(reply, "MsgType"), "text");
    EXPECT_FALSE(xml_text(reply, "Content").empty()) << reply;

    // The platform resends when it thinks a message was lost: the same MsgId is taken once,
    // and answered with the empty body that stops further resends.
    auto again = wecom_post(c, wecom_text("lisi", "你好", "2001"));
    // A repeated MsgId gets 200 with an empty body, and the message count stays at one.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(customer_messages(), 1);
}

// "转人工" queues the conversation for a person. The agent's answer then goes out through the
// messaging provider, addressed to the member.
TEST_F(PlatformCallbackTest, AnAgentsReplyToAWecomMemberIsAddressedAsTheSendInterfaceWantsIt) {
    auto c = wecom_channel();
    ASSERT_EQ(wecom_post(c, wecom_text("wangwu", "转人工", "3001")).status, 200);
    agent_answers("wangwu", "您好，我是坐席小李");
    auto [recipient, body] = last_push();
    EXPECT_EQ(recipient, "wangwu");
    EXPECT_EQ(body["request"]["url"], "https://qyapi.weixin.qq.com/cgi-bin/message/send");
    // agentid must be an integer in the send request, although the callback carried AgentID as
    // text.
    EXPECT_EQ(body["request"]["body"],
              (nlohmann::json{{"touser", "wangwu"},
                              {"msgtype", "text"},
                              {"agentid", 1000002},
                              {"text", {{"content", "您好，我是坐席小李"}}},
                              {"safe", 0}}));
}

// A channel without a CorpID or key refuses callbacks with 503. Creating one with a malformed
// aes_key is refused with 422, and nothing is stored.
TEST_F(PlatformCallbackTest, AWecomChannelWithoutItsKeyOrCorpIdRefusesEverything) {
    auto c = create({{"name", "未配置"}, {"channel_type", "wecom"}, {"app_id", ""}});
    EXPECT_EQ(wecom_post(c, wecom_text("zhangsan", "你好", "4001")).status, 503);
    auto bad = http().post_json("/api/channels",
                                {{"name", "x"}, {"channel_type", "wecom"}, {"aes_key", "short"}},
                                token_for("admin"));
    EXPECT_EQ(bad.status, 422) << bad.body;
    EXPECT_EQ(customer_messages(), 0);
}

// --- Douyin ----------------------------------------------------------------------------------

TEST_F(PlatformCallbackTest, DouyinWebhookCheckEchoesTheChallengeOnlyWhenSigned) {
    // The verification event carries an empty client_key and is still answered. The challenge
    // comes back as the same number.
    auto c = douyin_channel();
    std::string body =
        R"({"event":"verify_webhook","client_key":"","content":{"challenge":12345}})";
    auto ok = douyin_post(c, body);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json(), (nlohmann::json{{"challenge", 12345}}));
    // A body signed with another secret, or sent with no signature header at all, gets 403.
    EXPECT_EQ(douyin_post(c, body, "", "another-secret").status, 403);
    EXPECT_EQ(http().request("POST", callback(c), body, "application/json").status, 403);
}

// stored is the number of customer messages expected after the call.
struct DouyinCase {
    const char* name;
    std::string body;
    bool bad_secret;
    int status;
    int stored;
};

class DouyinEvents : public PlatformCallbackTest,
                     public ::testing::WithParamInterface<DouyinCase> {};

TEST_P(DouyinEvents, AreTakenOnlyWhenGenuine) {
    const auto& p = GetParam();
    auto c = douyin_channel();
    auto r = douyin_post(c, p.body, "", p.bad_secret ? "wrong" : kClientSecret);
    EXPECT_EQ(r.status, p.status) << r.body;
    EXPECT_EQ(customer_messages(), p.stored);
}

// Replaces the content object with its JSON text. The service must accept content both as an
// object and as a string.
std::string content_as_text(nlohmann::json event) {
    event["content"] = event["content"].dump();
    return event.dump();
}

// Events that are valid but not for the service (its own sends, group conversations, odd field
// types) get 200 and store nothing. Another application's client_key gets 403. Invalid UTF-8, XML
// and 60000 unclosed brackets get 400.
INSTANTIATE_TEST_SUITE_P(
    Channels, DouyinEvents,
    ::testing::Values(
        DouyinCase{"valid", douyin_text("dyUser1", "你好", "@m1").dump(), false, 200, 1},
        DouyinCase{"content_as_json_text", content_as_text(douyin_text("dyUser1", "你好", "@m2")),
                   false, 200, 1},
        DouyinCase{"bad_signature", douyin_text("dyUser1", "你好", "@m3").dump(), true, 403, 0},
        DouyinCase{"own_send_event",
                   [] {
                       // An im_send_msg event from the company account is acknowledged but not
                       // stored.
                       auto e = douyin_text("company-account-open-id", "欢迎", "@m4");
                       e["event"] = "im_send_msg";
                       return e.dump();
                   }(),
                   false, 200, 0},
        DouyinCase{"another_applications_event",
                   [] {
                       // The client_key differs from the channel's app_id, so the event is
                       // refused.
                       auto e = douyin_text("dyUser1", "你好", "@m7");
                       e["client_key"] = "awother0002";
                       return e.dump();
                   }(),
                   false, 403, 0},
        DouyinCase{"group_conversation",
                   [] {
                       // conversation_type 2 is acknowledged but not taken.
                       auto e = douyin_text("dyUser1", "大家好", "@m5");
                       e["content"]["conversation_type"] = 2;
                       return e.dump();
                   }(),
                   false, 200, 0},
        DouyinCase{"odd_field_types",
                   [] {
                       // message_type as a number and conversation_type as a string do not match
                       // the expected types, so nothing is stored.
                       auto e = douyin_text("dyUser1", "你好", "@m6");
                       e["content"]["message_type"] = 5;
                       e["content"]["conversation_type"] = "1";
                       return e.dump();
                   }(),
                   false, 200, 0},
        DouyinCase{
            "invalid_utf8",
            R"({"event":"im_receive_msg","from_user_id":"u","content":{"message_type":"text","text":")"
            "\xC3\x28\xFF"
            R"("}})",
            false, 400, 0},
        DouyinCase{"hostile_xml",
                   R"(<!DOCTYPE x [<!ENTITY e SYSTEM "file:///etc/passwd">]><x>&e;</x>)", false,
                   400, 0},
        DouyinCase{"deeply_nested", std::string(60000, '['), false, 400, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Both posts carry the same Msg-Id header. Both get 200, but only one customer message is stored.
TEST_F(PlatformCallbackTest, ADouyinResendIsDroppedByItsIdAndRepliesGoOutAddressedToTheSender) {
    auto c = douyin_channel();
    std::string body = douyin_text("dyFan7", "你好", "@srv-1").dump();
    ASSERT_EQ(douyin_post(c, body, "msg-1").status, 200);
    ASSERT_EQ(douyin_post(c, body, "msg-1").status, 200);
    EXPECT_EQ(customer_messages(), 1);

    // The bot's answer cannot travel in the webhook's answer: it is sent through the provider.
    auto [recipient, pushed] = last_push();
    // The bot's answer is pushed to the sender of the message.
    EXPECT_EQ(recipient, "dyFan7");
    // The open_id in the URL is the event's to_user_id, the company account.
    EXPECT_EQ(pushed["request"]["url"],
              "https://open.douyin.com/im/send/msg/?open_id=company-account-open-id");
    const auto& request = pushed["request"]["body"];
    EXPECT_EQ(request["to_user_id"], "dyFan7");
    // conversation_id comes from conversation_short_id, and msg_id from the server_message_id of
    // the message being answered.
    EXPECT_EQ(request["conversation_id"], "@conv-dyFan7");
    EXPECT_EQ(request["msg_id"], "@srv-1");
    EXPECT_EQ(request["content"]["msg_type"], 1);
    EXPECT_FALSE(request["content"]["text"]["text"].get<std::string>().empty());

    // A second message with new ids asks for a person, and agent1 then answers it.
    ASSERT_EQ(douyin_post(c, douyin_text("dyFan7", "转人工", "@srv-2").dump(), "msg-2").status,
              200);
    agent_answers("dyFan7", "您好，我是坐席小李");
    std::tie(recipient, pushed) = last_push();
    EXPECT_EQ(recipient, "dyFan7");
    // The agent's push refers to the latest message, "@srv-2", not the first one.
    EXPECT_EQ(pushed["request"]["body"]["msg_id"], "@srv-2");
    EXPECT_EQ(pushed["request"]["body"]["content"]["text"]["text"], "您好，我是坐席小李");
}

} // namespace
} // namespace yanchu::test
