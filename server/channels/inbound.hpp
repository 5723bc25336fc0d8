// A customer's message that a platform delivered enters the same engine path as the web chat
// (conversations/engine.hpp visitor_message): same routing, bots, flows, queue and workbench.
//
// Conversation key: (channel, platform user) - the openid for the official account and the mini
// program, the client's own id for the web channel. The user's newest conversation on that
// channel continues while it is open; once an agent closed it, the next message starts a new
// one.
//
// Answers given while the message is handled (the bot's, a flow's) come back to the caller, so
// a platform that expects the answer in its response (WeChat's passive reply) gets it there;
// later messages (an agent's, a held flow's) are pushed through the messaging provider.
#pragma once

#include "channels/store.hpp"
#include "channels/wechat_protocol.hpp"
#include "conversations/store.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {

struct App;

struct InboundResult {
    std::string session_id;
    std::string status;               // the conversation's status after the message
    std::vector<std::string> replies; // texts answered while the message was handled
};

// Refuses (HttpError) a disabled channel, a company that is not enabled, and a message the
// chat would refuse (empty, too long, unknown media). `reply_context` (when not null) is kept
// with the conversation for addressing later pushes (channels/platform_send.hpp).
InboundResult receive_platform_message(App& app, const Channel& channel,
                                       const std::string& user_ref, const NewMessage& message,
                                       const nlohmann::json& reply_context = nullptr);

// Platforms resend a message they think was lost: answers false for a message id the channel
// received before (and records the id otherwise). An empty id is always new.
bool first_time_seen(db::Database& db, const Channel& c, const std::string& msg_id);

// A text or image message of the official account's or WeCom's XML; nothing for events and
// kinds the chat cannot show (they are acknowledged only).
std::optional<NewMessage> chat_message_of(const wechat::ParsedXml& xml);

// The answers as one passive reply text.
std::string joined_replies(const std::vector<std::string>& replies);

// Answers sent through the messaging provider: for platforms whose callback takes no reply, or
// a reply that came too late for it.
void push_replies(App& app, const Channel& c, const std::string& user_ref,
                  const std::vector<std::string>& replies, const nlohmann::json& context);

} // namespace yanchu
