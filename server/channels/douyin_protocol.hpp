// The Douyin open platform's webhooks ("开发配置 → Webhooks"): every push is a JSON POST whose
// header X-Douyin-Signature is the SHA-1 (hex) of the application's client secret followed by
// the raw body; the address is proven with a `verify_webhook` event whose challenge is answered
// back; private messages arrive as `im_receive_msg` events. Pure functions; the routes in
// routes/channels.cpp wire them to the channel records.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu::douyin {

// SHA-1 (lower-case hex) over the client secret followed by the body.
std::string signature(std::string_view client_secret, std::string_view body);

inline constexpr std::size_t kMaxEventBytes = 64 * 1024;

struct Event {
    bool ok = false;
    std::string error; // why the body was refused
    std::string event; // verify_webhook, im_receive_msg, im_send_msg, ...
    std::string client_key;
    std::string from_user_id;
    std::string to_user_id;
    nlohmann::json content = nlohmann::json::object(); // sent as an object or as JSON text
};

// Strict JSON (valid UTF-8, one object, `event` a string); `content` given as JSON text is
// read as well.
Event parse_event(std::string_view body);

// The answer to `verify_webhook`: the challenge exactly as it came.
nlohmann::json challenge_answer(const Event& e);

// A customer's text in a one-to-one conversation (`im_receive_msg`, message_type text).
struct PrivateText {
    std::string sender;          // from_user_id: the customer's open_id
    std::string account;         // to_user_id: the company's account that received it
    std::string conversation_id; // content.conversation_short_id
    std::string message_id;      // content.server_message_id
    std::string text;
};

// Nothing for any other event, kind of message or conversation (they are acknowledged only).
std::optional<PrivateText> private_text(const Event& e);

} // namespace yanchu::douyin
