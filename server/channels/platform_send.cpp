/*
 * Builds, per channel type, the HTTP request that would send one text to a platform user. The
 * WeCom and Douyin builders fill the body from the user reference, the text and string fields of
 * the stored reply context, and any other type gets null. Nothing is sent here.
 */
#include "channels/platform_send.hpp"

namespace yanchu {

namespace {

// Missing keys, non-string values and a context that is not an object (null included) all read as
// an empty string, so the builders never throw on a thin context.
std::string context_text(const nlohmann::json& context, const char* name) {
    if (!context.is_object()) return "";
    auto it = context.find(name);
    return it != context.end() && it->is_string() ? it->get<std::string>() : "";
}

nlohmann::json wecom_request(const std::string& user_ref, const std::string& text,
                             const nlohmann::json& context) {
    // The interface wants the application's AgentId as a number; every message carries it.
    std::string agent = context_text(context, "agent_id");
    // Kept as a string unless it is 1 to 9 digits, which always fit in long long: "1000002"
    // becomes the number 1000002, while "" or "abc" stay strings.
    nlohmann::json agent_id = agent;
    if (!agent.empty() && agent.find_first_not_of("0123456789") == std::string::npos &&
        agent.size() < 10)
        agent_id = std::stoll(agent);
    return {{"method", "POST"},
            {"url", "https://qyapi.weixin.qq.com/cgi-bin/message/send"},
            {"body",
             {{"touser", user_ref},
              {"msgtype", "text"},
              {"agentid", agent_id},
              {"text", {{"content", text}}},
              {"safe", 0}}}};
}

nlohmann::json douyin_request(const std::string& user_ref, const std::string& text,
                              const nlohmann::json& context) {
    return {{"method", "POST"},
            {"url", "https://open.douyin.com/im/send/msg/?open_id=" +
                        context_text(context, "account_open_id")},
            {"body",
             {{"msg_id", context_text(context, "server_message_id")},
              {"conversation_id", context_text(context, "conversation_short_id")},
              {"to_user_id", user_ref},
              {"content", {{"msg_type", 1}, {"text", {{"text", text}}}}}}}};
}

} // namespace

nlohmann::json platform_send_request(const Channel& channel, const std::string& user_ref,
                                     const std::string& text, const nlohmann::json& reply_context) {
    if (channel.channel_type == "wecom") return wecom_request(user_ref, text, reply_context);
    if (channel.channel_type == "douyin") return douyin_request(user_ref, text, reply_context);
    return nullptr;
}

} // namespace yanchu
