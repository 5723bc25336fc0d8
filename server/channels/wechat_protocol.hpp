// The WeChat official account's public server protocol in plaintext mode: the signature that
// proves a request came from the platform, the flat XML of its messages and the passive reply.
// Pure functions; the routes in routes/channels.cpp wire them to the channel records.
#pragma once

#include <ctime>
#include <map>
#include <string>
#include <string_view>

namespace yanchu::wechat {

// SHA-1 (lower-case hex) over the token, timestamp and nonce sorted as strings and joined.
std::string signature(std::string_view token, std::string_view timestamp, std::string_view nonce);

// How far a request's timestamp may be from the service's clock; older ones are replays.
inline constexpr long kMaxClockSkewSeconds = 300;

enum class Verdict { ok, bad_signature, stale };

// Checks the signature (constant time) and that the timestamp is a number within the allowed
// skew of `now`.
Verdict verify(std::string_view token, std::string_view timestamp, std::string_view nonce,
               std::string_view signature, std::time_t now);

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;

struct ParsedXml {
    bool ok = false;
    std::string error;                         // why the document was refused
    std::map<std::string, std::string> fields; // the root's children that hold text
};

// A deliberately small, strict parser for the platform's flat messages: an optional XML
// declaration, one root element, children holding text or CDATA. A document type declaration,
// any entity other than the five predefined ones and numeric references, comments, processing
// instructions inside the document, attributes and nesting deeper than four levels are
// refused, so no external entity is ever loaded and no entity definition is ever expanded.
ParsedXml parse_message(std::string_view xml);

// The passive reply to a text message: `to` is the sender's openid, `from` the account's id.
std::string text_reply(const std::string& to, const std::string& from, const std::string& content,
                       std::time_t now);

} // namespace yanchu::wechat
