// Channel records. Every lookup from a caller names the tenant, so another company's channel is
// simply not found; inbound platform requests look a channel up by id alone and then act in its
// company.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

// What the console writes of a channel; secrets in plain text, sealed when stored.
struct ChannelFields {
    std::string name;
    std::string channel_type;
    std::string app_id;
    std::string app_secret;
    std::string aes_key;
};

// The company's channels, oldest first.
std::vector<Channel> company_channels(db::Database& db, std::int64_t tenant_id);
// Within the plan's channel quota (4xx past it); answers the new channel's id.
std::int64_t create_channel(db::Database& db, const std::filesystem::path& data_dir,
                            std::int64_t tenant_id, const ChannelFields& f);
// An empty secret keeps the stored one: the page never sees secrets, so it cannot resend them.
void update_channel(db::Database& db, const std::filesystem::path& data_dir, const Channel& c,
                    const ChannelFields& f);
// Switches the channel on or off; answers whether it is on now.
bool toggle_channel(db::Database& db, const Channel& c);
void delete_channel(db::Database& db, const Channel& c);

} // namespace yanchu
