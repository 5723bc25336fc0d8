// The official account's server protocol: signature, replay window, the strict message parser
// (including hostile documents) and the passive reply.
#include "channels/wechat_protocol.hpp"

#include <gtest/gtest.h>

namespace yanchu::wechat {
namespace {

TEST(WechatSignature, IsSha1OverTheSortedPartsJoined) {
    // sorted: "123" < "abc" < "xyz"; sha1("123abcxyz")
    EXPECT_EQ(signature("abc", "123", "xyz"), "94ffbd20c84766e871799062cb1bc3e3f40c5e13");
    // Argument order does not change the result, because the parts are sorted before hashing.
    EXPECT_EQ(signature("xyz", "abc", "123"), signature("abc", "123", "xyz"));
}

struct VerifyCase {
    const char* name;
    const char* token_used; // the token the "platform" signed with
    long timestamp_offset;  // seconds from now
    bool tamper_nonce;
    Verdict expected;
};

class WechatVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(WechatVerify, JudgesTheRequest) {
    const auto& c = GetParam();
    // The clock is fixed at 1,800,000,000, so the offset alone decides staleness. The signature is
    // made with the case's token but verified against "channel-token".
    std::time_t now = 1'800'000'000;
    std::string ts = std::to_string(now + c.timestamp_offset);
    std::string sig = signature(c.token_used, ts, "n0nce");
    EXPECT_EQ(verify("channel-token", ts, c.tamper_nonce ? "other" : "n0nce", sig, now),
              c.expected);
}

// -290 passes while -301 and +600 are stale, so requests from 290 seconds back are accepted and
// anything 301 seconds off in either direction is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, WechatVerify,
    ::testing::Values(VerifyCase{"valid", "channel-token", 0, false, Verdict::ok},
                      VerifyCase{"valid_slightly_late", "channel-token", -290, false, Verdict::ok},
                      VerifyCase{"wrong_token", "guessed-token", 0, false, Verdict::bad_signature},
                      VerifyCase{"tampered_nonce", "channel-token", 0, true,
                                 Verdict::bad_signature},
                      VerifyCase{"replayed_stale", "channel-token", -301, false, Verdict::stale},
                      VerifyCase{"from_the_future", "channel-token", 600, false, Verdict::stale}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WechatVerify, RefusesASignatureOfAnotherLengthAndANonNumericTimestamp) {
    // A three-character signature is refused as bad_signature. "soon" is not a number, so even a
    // correctly signed request is judged stale rather than bad.
    EXPECT_EQ(verify("t", "1800000000", "n", "abc", 1'800'000'000), Verdict::bad_signature);
    std::string sig = signature("t", "soon", "n");
    EXPECT_EQ(verify("t", "soon", "n", sig, 1'800'000'000), Verdict::stale);
}

// The CDATA content holds "<" and ">" that must come back literally. MsgId is returned as its
// string of digits.
constexpr const char* kTextMessage = R"(<xml>
  <ToUserName><![CDATA[gh_account]]></ToUserName>
  <FromUserName><![CDATA[oUser123]]></FromUserName>
  <CreateTime>1800000000</CreateTime>
  <MsgType><![CDATA[text]]></MsgType>
  <Content><![CDATA[退货 <怎么> 办？]]></Content>
  <MsgId>6100000000000000001</MsgId>
</xml>)";

TEST(WechatXml, ReadsTheFlatTextMessage) {
    auto r = parse_message(kTextMessage);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.fields["FromUserName"], "oUser123");
    EXPECT_EQ(r.fields["MsgType"], "text");
    EXPECT_EQ(r.fields["Content"], "退货 <怎么> 办？");
    EXPECT_EQ(r.fields["MsgId"], "6100000000000000001");
}

TEST(WechatXml, DecodesPredefinedAndNumericEntities) {
    // Predefined entities and both decimal and hexadecimal character references must decode to
    // UTF-8, and an XML declaration before the root is accepted.
    auto r = parse_message(
        "<?xml version=\"1.0\"?><xml><Content>a&lt;b&amp;c &#20320;&#x597D;</Content></xml>");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.fields["Content"], "a<b&c 你好");
}

struct HostileCase {
    const char* name;
    const char* xml;
};

class WechatHostileXml : public ::testing::TestWithParam<HostileCase> {};

TEST_P(WechatHostileXml, IsRefusedWithoutExpandingAnything) {
    // Every document must fail with a non-empty error and no fields at all, so nothing parsed
    // before the fault is kept.
    auto r = parse_message(GetParam().xml);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    EXPECT_TRUE(r.fields.empty());
}

// Covers DOCTYPE anywhere, comments, processing instructions, attributes, broken structure, a zero
// character reference, deep nesting, and invalid or cut UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Documents, WechatHostileXml,
    ::testing::Values(
        HostileCase{
            "external_entity",
            R"(<?xml version="1.0"?><!DOCTYPE xml [<!ENTITY xxe SYSTEM "file:///etc/passwd">]><xml><Content>&xxe;</Content></xml>)"},
        HostileCase{
            "entity_expansion",
            R"(<!DOCTYPE xml [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">]><xml><Content>&b;</Content></xml>)"},
        HostileCase{"undeclared_entity", "<xml><Content>&xxe;</Content></xml>"},
        HostileCase{"parameter_entity_doctype_late", "<xml><!DOCTYPE x><Content>a</Content></xml>"},
        HostileCase{"comment", "<xml><!-- x --><Content>a</Content></xml>"},
        HostileCase{"processing_instruction", "<xml><?php x?><Content>a</Content></xml>"},
        HostileCase{"attribute", R"(<xml><Content a="1">x</Content></xml>)"},
        HostileCase{"mismatched_end", "<xml><Content>a</Msg></xml>"},
        HostileCase{"unterminated", "<xml><Content>a</Content>"},
        HostileCase{"two_roots", "<xml></xml><xml></xml>"},
        HostileCase{"nul_char_ref", "<xml><Content>&#0;</Content></xml>"},
        HostileCase{"too_deep", "<xml><a><b><c><d><e>x</e></d></c></b></a></xml>"},
        HostileCase{"not_utf8_in_cdata", "<xml><Content><![CDATA[a\xff]]></Content></xml>"},
        HostileCase{"not_utf8_in_text", "<xml><Content>\xfe\xff</Content></xml>"},
        HostileCase{"truncated_character", "<xml><Content>\xe4\xbd</Content></xml>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WechatXml, RefusesAnOversizedDocument) {
    // The content alone is kMaxMessageBytes long, so with the surrounding tags the document is
    // over the limit and must be refused.
    std::string big = "<xml><Content>" + std::string(kMaxMessageBytes, 'a') + "</Content></xml>";
    EXPECT_FALSE(parse_message(big).ok);
}

TEST(WechatXml, PassiveReplyRoundTripsEvenWithCdataTerminatorInTheText) {
    // text_reply takes the recipient first and then the sender. "]]>" in the text must not end a
    // CDATA section early, so reading the reply back yields the text unchanged and CreateTime as
    // digits.
    std::string reply = text_reply("oUser123", "gh_account", "a]]>b", 1'800'000'000);
    auto r = parse_message(reply);
    ASSERT_TRUE(r.ok) << r.error << "\n" << reply;
    EXPECT_EQ(r.fields["ToUserName"], "oUser123");
    EXPECT_EQ(r.fields["FromUserName"], "gh_account");
    EXPECT_EQ(r.fields["MsgType"], "text");
    EXPECT_EQ(r.fields["Content"], "a]]>b");
    EXPECT_EQ(r.fields["CreateTime"], "1800000000");
}

} // namespace
} // namespace yanchu::wechat
