// Bots of a company: a named persona with the channels it serves, trigger keywords and its own
// (exclusive) knowledge. Every function names the tenant, so another tenant's bot is simply not
// found.
//
// The wire record (GET /bots): id, name, description, channel_types, routing_keywords,
// is_default, active, qa_count (entries owned by the bot, counted here).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {

namespace db {
class Database;
}

// Channel types a bot may serve, in the order the console offers them.
inline const std::vector<std::string> kBotChannelTypes = {"web", "wechat_mp", "miniapp", "douyin",
                                                          "wecom"};

struct BotFields {
    std::string name;
    std::string description;
    std::vector<std::string> channel_types; // empty: every channel
    std::vector<std::string> routing_keywords;
    bool is_default = false;
    bool active = true;
};

// Checks and tidies a record sent by the console (422 naming the field).
BotFields bot_fields_from_json(const nlohmann::json& body);

nlohmann::json list_bots(db::Database& db, std::int64_t tenant_id);
bool bot_exists(db::Database& db, std::int64_t tenant_id, std::int64_t bot_id);

std::int64_t create_bot(db::Database& db, std::int64_t tenant_id, const BotFields& fields);
// 404 for an unknown or foreign id.
void update_bot(db::Database& db, std::int64_t tenant_id, std::int64_t bot_id,
                const BotFields& fields);
// Removes the bot and hands its entries back to the global knowledge, in one transaction.
// Answers how many entries were handed back; 404 for an unknown or foreign id.
int delete_bot(db::Database& db, std::int64_t tenant_id, std::int64_t bot_id);

} // namespace yanchu
