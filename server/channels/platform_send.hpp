// How each platform's message-send interface is addressed to reach one of its users, from the
// channel and what the user's latest message left behind (its reply context). A real provider
// calls it; the demo provider keeps the request in the outbox so it can be checked.
#pragma once

#include "channels/store.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace yanchu {

// {method, url, body}, without the access token; null for a platform the service does not
// address itself (the web channel's clients read their socket).
//   wecom  POST https://qyapi.weixin.qq.com/cgi-bin/message/send
//          {touser, msgtype: text, agentid, text: {content}, safe: 0}
//   douyin POST https://open.douyin.com/im/send/msg/?open_id=<the company's account>
//          {msg_id, conversation_id, to_user_id, content: {msg_type: 1, text: {text}}}
nlohmann::json platform_send_request(const Channel& channel, const std::string& user_ref,
                                     const std::string& text, const nlohmann::json& reply_context);

} // namespace yanchu
