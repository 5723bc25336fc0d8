// The WeChat official account's public server protocol in plaintext mode: the signature that
// proves a request came from the platform, the flat XML of its messages and the passive reply.
// Pure functions; the routes in routes/channels.cpp wire them to the channel records.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace yanchu::wechat {

// SHA-1 (lower-case hex) over the parts sorted as strings and joined: the official account
// signs token, timestamp and nonce; WeCom adds the encrypted message.
std::string sorted_sha1(std::vector<std::string_view> parts);

std::string signature(std::string_view token, std::string_view timestamp, std::string_view nonce);

// How far a request's timestamp may be from the service's clock; older ones are replays.
inline constexpr long kMaxClockSkewSeconds = 300;

enum class Verdict { ok, bad_signature, stale };

// Checks the signature (constant time) and that the timestamp is a number within the allowed
// skew of `now`.
Verdict verify(std::string_view token, std::string_view timestamp, std::string_view nonce,
               std::string_view signature, std::time_t now);

// The same check for a signature over any parts (which include the timestamp).
Verdict verify_sorted(std::vector<std::string_view> parts, std::string_view timestamp,
                      std::string_view signature, std::time_t now);

// Constant-time comparison of a signature with the expected one.
bool same_signature(std::string_view given, std::string_view expected);

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

struct ParsedXml {
    bool ok = false;
    std::string error;                         // why the document was refused
    std::map<std::string, std::string> fields; // the root's children that hold text
};

// A deliberately small, strict parser for the platform's flat messages: an optional XML
// declaration, one root element, children holding text or CDATA. Text that is not valid UTF-8,
// a document type declaration,
// any entity other than the five predefined ones and numeric references, comments, processing
// instructions inside the document, attributes and nesting deeper than four levels are
// refused, so no external entity is ever loaded and no entity definition is ever expanded.
// A document that is not valid UTF-8 is refused too, so every field is UTF-8 text.
ParsedXml parse_message(std::string_view xml);

// A field of a parsed message, empty when it is missing.
std::string field(const ParsedXml& xml, const char* name);

// Text inside a CDATA section, split where it holds "]]>".
std::string cdata(const std::string& text);

// The passive reply to a text message: `to` is the sender's openid, `from` the account's id.
std::string text_reply(const std::string& to, const std::string& from, const std::string& content,
                       std::time_t now);

} // namespace yanchu::wechat
