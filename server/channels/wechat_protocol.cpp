/*
 * Implements the platform's plaintext callback protocol. A SHA-1 over sorted parts signs requests,
 * and the verifier adds a clock-skew check. A strict recursive-descent parser with one cursor
 * reads the flat message XML, throwing its error text, which run turns into a refused result.
 * Builders produce the passive reply. The WeCom code reuses sorted_sha1 and cdata.
 */
#include "channels/wechat_protocol.hpp"

#include <algorithm>
#include <charconv>
#include <glib.h>
#include <sodium.h>

namespace yanchu::wechat {

// Sorting is byte-wise string order, and parts are joined with no separator: token "tok",
// timestamp "42" and nonce "n1" hash as "42n1tok". GLib's hex string must be freed with g_free.
std::string sorted_sha1(std::vector<std::string_view> parts) {
    std::sort(parts.begin(), parts.end());
    std::string joined;
    for (auto part : parts)
        joined.append(part);
    gchar* hex = g_compute_checksum_for_data(
        G_CHECKSUM_SHA1, reinterpret_cast<const guchar*>(joined.data()), joined.size());
    std::string out = hex;
    g_free(hex);
    return out;
}

std::string signature(std::string_view token, std::string_view timestamp, std::string_view nonce) {
    return sorted_sha1({token, timestamp, nonce});
}

bool same_signature(std::string_view given, std::string_view expected) {
    // A length mismatch answers false at once. Only equal-length inputs reach sodium_memcmp, whose
    // running time does not depend on where the bytes differ.
    return given.size() == expected.size() &&
           sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

Verdict verify(std::string_view token, std::string_view timestamp, std::string_view nonce,
               std::string_view given, std::time_t now) {
    return verify_sorted({token, timestamp, nonce}, timestamp, given, now);
}

Verdict verify_sorted(std::vector<std::string_view> parts, std::string_view timestamp,
                      std::string_view given, std::time_t now) {
    // The signature is checked before the timestamp, so a forged request reports bad_signature
    // even when its timestamp is also off.
    if (!same_signature(given, sorted_sha1(std::move(parts)))) return Verdict::bad_signature;
    long long ts = 0;
    auto [end, ec] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), ts);
    // A timestamp that is empty, not a whole number, or followed by other characters is stale.
    if (ec != std::errc() || end != timestamp.data() + timestamp.size()) return Verdict::stale;
    long long skew = static_cast<long long>(now) - ts;
    // The bound is inclusive both ways: with now = 1000, timestamps 700 through 1300 pass, while
    // 699 and 1301 are stale.
    if (skew > kMaxClockSkewSeconds || skew < -kMaxClockSkewSeconds) return Verdict::stale;
    return Verdict::ok;
}

namespace {

constexpr int kMaxDepth = 4;

class Parser {
  public:
    explicit Parser(std::string_view s) : s_(s) {}

    // Every failure below throws its message as a std::string and is caught here. fields is
    // cleared, so a refused document never exposes the children parsed before the error.
    ParsedXml run() {
        ParsedXml out;
        try {
            skip_space();
            if (s_.substr(i_).starts_with("<?xml")) {
                auto end = s_.find("?>", i_);
                if (end == std::string_view::npos) fail("XML 声明未结束");
                i_ = end + 2;
            }
            skip_space();
            std::string root = open_tag();
            parse_children(root, 1, &out.fields);
            skip_space();
            // Whitespace may follow the root's end tag; any other content, including a second
            // root, is refused.
            if (i_ != s_.size()) fail("根元素之后还有内容");
            out.ok = true;
        } catch (const std::string& why) {
            out.error = why;
            out.fields.clear();
        }
        return out;
    }

  private:
    [[noreturn]] void fail(const std::string& why) { throw why; }

    void skip_space() {
        while (i_ < s_.size() &&
               (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
            ++i_;
    }

    static bool name_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    }

    // Names are ASCII letters, digits, '_', '-' and '.', with any of these allowed first; a
    // namespace colon is refused.
    std::string name() {
        std::size_t start = i_;
        while (i_ < s_.size() && name_char(s_[i_]))
            ++i_;
        if (i_ == start) fail("元素名称不正确");
        return std::string(s_.substr(start, i_ - start));
    }

    // "<name>"; refuses declarations (<!DOCTYPE, <!ENTITY, comments) and attributes.
    std::string open_tag() {
        if (i_ >= s_.size() || s_[i_] != '<') fail("缺少根元素");
        if (s_.substr(i_).starts_with("<!")) fail("不接受文档类型声明、实体定义或注释");
        if (s_.substr(i_).starts_with("<?")) fail("不接受处理指令");
        ++i_;
        std::string n = name();
        skip_space();
        // Whitespace is allowed before '>', but an attribute or a '/>' is refused.
        if (i_ >= s_.size() || s_[i_] != '>') fail("不接受元素属性或自闭合元素");
        ++i_;
        return n;
    }

    void entity(std::string& text) {
        auto semi = s_.find(';', i_);
        // The ';' must lie within 12 characters of the '&'. This bounds a reference and refuses a
        // bare '&' with no ';' close by.
        if (semi == std::string_view::npos || semi - i_ > 12) fail("实体引用不正确");
        std::string_view ref = s_.substr(i_ + 1, semi - i_ - 1);
        i_ = semi + 1;
        if (ref == "lt")
            text += '<';
        else if (ref == "gt")
            text += '>';
        else if (ref == "amp")
            text += '&';
        else if (ref == "quot")
            text += '"';
        else if (ref == "apos")
            text += '\'';
        else if (ref.starts_with("#")) {
            bool hex = ref.size() > 1 && (ref[1] == 'x' || ref[1] == 'X');
            std::string_view digits = ref.substr(hex ? 2 : 1);
            unsigned long code = 0;
            auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // Zero, surrogate code points and values past U+10FFFF are refused, so the appended
            // bytes are always valid UTF-8; "#65" and "#x41" both yield 'A'.
            if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
                code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                fail("字符引用不正确");
            char buf[6];
            gint len = g_unichar_to_utf8(static_cast<gunichar>(code), buf);
            text.append(buf, static_cast<std::size_t>(len));
        } else {
            fail("不接受自定义实体");
        }
    }

    // Content up to the matching end tag. Text children of the root land in `fields`; an element
    // that holds elements keeps no text of its own.
    std::string parse_children(const std::string& element, int depth,
                               std::map<std::string, std::string>* fields) {
        if (depth > kMaxDepth) fail("元素嵌套过深");
        std::string text;
        bool has_children = false;
        while (true) {
            if (i_ >= s_.size()) fail("元素 " + element + " 未结束");
            char c = s_[i_];
            if (c == '<') {
                std::string_view rest = s_.substr(i_);
                // CDATA content is copied verbatim, with no entity decoding; 9 is the length of
                // the opening marker.
                if (rest.starts_with("<![CDATA[")) {
                    auto end = s_.find("]]>", i_ + 9);
                    if (end == std::string_view::npos) fail("CDATA 未结束");
                    text.append(s_.substr(i_ + 9, end - i_ - 9));
                    i_ = end + 3;
                } else if (rest.starts_with("</")) {
                    i_ += 2;
                    if (name() != element) fail("结束标签与 " + element + " 不匹配");
                    skip_space();
                    if (i_ >= s_.size() || s_[i_] != '>') fail("结束标签不正确");
                    ++i_;
                    // Text mixed with child elements, such as the whitespace between the root's
                    // children, is dropped.
                    return has_children ? std::string() : text;
                } else {
                    has_children = true;
                    std::string child = open_tag();
                    std::string value = parse_children(child, depth + 1, nullptr);
                    // Only the root passes a map, so grandchildren never become fields. A repeated
                    // child name keeps its last value, and a child holding elements is stored as
                    // empty.
                    if (fields) (*fields)[child] = value;
                }
            } else if (c == '&') {
                entity(text);
            } else {
                text += c;
                ++i_;
            }
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

} // namespace

// Example: "a]]>b" becomes <![CDATA[a]]]]><![CDATA[>b]]>, which reads back as a]]>b.
std::string cdata(const std::string& text) {
    // "]]>" cannot appear inside one CDATA section: split it across two.
    std::string out = "<![CDATA[";
    std::size_t from = 0;
    for (auto at = text.find("]]>"); at != std::string::npos; at = text.find("]]>", from)) {
        out.append(text, from, at - from).append("]]]]><![CDATA[>");
        from = at + 3;
    }
    out.append(text, from).append("]]>");
    return out;
}

ParsedXml parse_message(std::string_view xml) {
    // The size limit is checked first, so an oversized document is refused without scanning its
    // bytes.
    if (xml.size() > kMaxMessageBytes) return {false, "消息过大", {}};
    // The platform sends UTF-8; anything else could not travel on as text.
    if (!g_utf8_validate(xml.data(), static_cast<gssize>(xml.size()), nullptr))
        return {false, "消息不是有效的 UTF-8 文本", {}};
    return Parser(xml).run();
}

std::string text_reply(const std::string& to, const std::string& from, const std::string& content,
                       std::time_t now) {
    return "<xml><ToUserName>" + cdata(to) + "</ToUserName><FromUserName>" + cdata(from) +
           "</FromUserName><CreateTime>" + std::to_string(static_cast<long long>(now)) +
           "</CreateTime><MsgType><![CDATA[text]]></MsgType><Content>" + cdata(content) +
           "</Content></xml>";
}

std::string field(const ParsedXml& xml, const char* name) {
    auto it = xml.fields.find(name);
    return it == xml.fields.end() ? std::string() : it->second;
}

} // namespace yanchu::wechat
