// Names of the live channels (see core/websocket.hpp) that conversation events fan out to.
#pragma once

#include <cstdint>
#include <string>

namespace yanchu::chat_channel {

// Every visitor socket of one conversation.
inline std::string visitor(const std::string& session_id) {
    return "chat:" + session_id;
}
// Every agent socket (agents and administrators) of one tenant.
inline std::string tenant_agents(std::int64_t tenant_id) {
    return "tenant:" + std::to_string(tenant_id) + ":agents";
}
// Every agent socket of one signed-in user.
inline std::string agent(std::int64_t user_id) {
    return "agent:" + std::to_string(user_id);
}

} // namespace yanchu::chat_channel
