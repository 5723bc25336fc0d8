// Channel records. Every lookup from a caller names the tenant, so another company's channel is
// simply not found; inbound platform requests look a channel up by id alone and then act in its
// company.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

struct Channel {
    std::int64_t id = 0;
    std::int64_t tenant_id = 0;
    std::string name;
    std::string channel_type;
    std::string app_id;
    std::string app_secret; // sealed
    std::string aes_key;    // sealed
    std::string token;
    bool enabled = true;
    std::string bind_type;
};

bool is_channel_type(const std::string& type);

// The conversation `source` of messages from a channel type (the workbench's source labels):
// wechat_mp -> wechat, the others unchanged.
std::string conversation_source(const std::string& channel_type);

std::optional<Channel> find_channel(db::Database& db, std::int64_t id);
std::optional<Channel> find_channel(db::Database& db, std::int64_t id, std::int64_t tenant_id);

// The list record: no secret, ever. `callback_url` is built from `public_base`.
nlohmann::json channel_record(const Channel& c, const std::string& public_base);

// The address a platform calls for this channel, relative to the service's base.
std::string callback_path(const Channel& c);

// A fresh verification token: 32 characters of [A-Za-z0-9] (WeChat allows 3 to 32).
std::string new_channel_token();

} // namespace yanchu
