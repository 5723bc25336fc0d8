/*
 * Stores each tenant's bots in the bots table, which it registers as area 16. Request bodies are
 * checked by bot_fields_from_json before create_bot or update_bot write them. Channel and keyword
 * lists are kept as JSON text, and list_bots parses them back. A tenant-wide counter,
 * default_order, records when a bot became default. delete_bot detaches the bot's knowledge
 * entries before removing the row.
 */
#include "bots/bots.hpp"

#include "core/clock.hpp"
#include "core/field_labels.hpp"
#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <algorithm>

namespace yanchu {

namespace {

// One row per bot of a tenant.
//   channel_types     JSON list of channel types; [] = every channel
//   routing_keywords  JSON list of trigger keywords
//   is_default        the default (fallback) bot of its channels
//   default_order     when it was last made default, as a rising number per tenant: among
//                     several default bots of one channel the highest wins
//   active            0 = takes no part in routing
constexpr const char* kSchemaV1 = R"sql(
CREATE TABLE bots (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    channel_types TEXT NOT NULL DEFAULT '[]',
    routing_keywords TEXT NOT NULL DEFAULT '[]',
    is_default INTEGER NOT NULL DEFAULT 0,
    default_order INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX bots_tenant ON bots(tenant_id);
CREATE INDEX knowledge_bot ON knowledge(tenant_id, bot_id);
)sql";

// The schema builds an index on knowledge(tenant_id, bot_id), so it must run after the knowledge
// area.
const RegisterArea bots_area{{
    .name = "bots",
    .order = 16, // after the knowledge table it counts (order 15)
    .schema = {kSchemaV1},
    .seed = nullptr,
    .routes = nullptr,
}};

constexpr std::size_t kMaxName = 50;
constexpr std::size_t kMaxDescription = 1000;
constexpr std::size_t kMaxKeywords = 100;
constexpr std::size_t kMaxKeyword = 50;

// A missing or null field gives an empty list. A non-array, or any non-string element, is rejected
// with the field's label.
std::vector<std::string> string_list(const nlohmann::json& body, const char* field,
                                     const char* label) {
    std::vector<std::string> out;
    auto it = body.find(field);
    if (it == body.end() || it->is_null()) return out;
    if (!it->is_array()) throw_invalid(std::string(label) + "格式不正确，应为列表");
    for (const auto& v : *it) {
        if (!v.is_string()) throw_invalid(std::string(label) + "格式不正确，应为文字列表");
        out.push_back(v.get<std::string>());
    }
    return out;
}

// COALESCE makes the first default of a tenant get 1. Each later call answers one above the
// highest order any bot of the tenant has.
std::int64_t next_default_order(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT COALESCE(MAX(default_order), 0) + 1 FROM bots WHERE tenant_id = ?",
                       tenant_id);
    st.step();
    return st.int64(0);
}

} // namespace

BotFields bot_fields_from_json(const nlohmann::json& body) {
    BotFields f;
    // Missing or null text becomes empty, and any other non-string is rejected as malformed.
    auto text = [&](const char* field) -> std::string {
        auto it = body.find(field);
        if (it == body.end() || it->is_null()) return "";
        if (!it->is_string()) throw_malformed_field(field);
        return it->get<std::string>();
    };
    auto flag = [&](const char* field, bool fallback) {
        auto it = body.find(field);
        if (it == body.end() || it->is_null()) return fallback;
        if (!it->is_boolean()) throw_malformed_field(field);
        return it->get<bool>();
    };
    f.name = text("name");
    // Emptiness is checked on the trimmed name, but the name is stored as sent.
    if (trimmed(f.name).empty()) throw_invalid("请填写机器人名称");
    if (utf8_length(f.name) > kMaxName) throw_invalid("机器人名称不能超过 50 个字");
    f.description = text("description");
    if (utf8_length(f.description) > kMaxDescription) throw_invalid("机器人简介不能超过 1000 个字");
    // Unknown types are rejected, and repeats are dropped while the first order is kept. An empty
    // list means every channel.
    for (const auto& type : string_list(body, "channel_types", "生效渠道")) {
        if (std::find(kBotChannelTypes.begin(), kBotChannelTypes.end(), type) ==
            kBotChannelTypes.end())
            throw_invalid("未知的渠道「" + type + "」，可选 web、wechat_mp、miniapp、douyin、wecom");
        if (std::find(f.channel_types.begin(), f.channel_types.end(), type) ==
            f.channel_types.end())
            f.channel_types.push_back(type);
    }
    // Keywords are trimmed, and blank ones are skipped before the 100-keyword limit is counted.
    for (const auto& raw : string_list(body, "routing_keywords", "触发关键词")) {
        std::string keyword = trimmed(raw);
        if (keyword.empty()) continue;
        if (utf8_length(keyword) > kMaxKeyword)
            throw_invalid("触发关键词「" + keyword.substr(0, 30) + "…」过长，每个不超过 50 个字");
        f.routing_keywords.push_back(keyword);
    }
    if (f.routing_keywords.size() > kMaxKeywords) throw_invalid("触发关键词最多 100 个");
    // When a flag is absent, is_default defaults to false and active to true.
    f.is_default = flag("is_default", false);
    f.active = flag("active", true);
    return f;
}

nlohmann::json list_bots(db::Database& db, std::int64_t tenant_id) {
    nlohmann::json out = nlohmann::json::array();
    // qa_count counts the tenant's knowledge entries assigned to the bot, whether active or not.
    auto st = db.query(
        "SELECT b.id, b.name, b.description, b.channel_types, b.routing_keywords, b.is_default,"
        " b.active, (SELECT COUNT(*) FROM knowledge k WHERE k.tenant_id = b.tenant_id"
        " AND k.bot_id = b.id) FROM bots b WHERE b.tenant_id = ? ORDER BY b.id",
        tenant_id);
    while (st.step()) {
        out.push_back({{"id", st.int64(0)},
                       {"name", st.text(1)},
                       {"description", st.text(2)},
                       {"channel_types", nlohmann::json::parse(st.text(3))},
                       {"routing_keywords", nlohmann::json::parse(st.text(4))},
                       {"is_default", st.int64(5) != 0},
                       {"active", st.int64(6) != 0},
                       {"qa_count", st.int64(7)}});
    }
    return out;
}

bool bot_exists(db::Database& db, std::int64_t tenant_id, std::int64_t bot_id) {
    // Checks existence and ownership together, so another tenant's bot reads as absent.
    return db.query("SELECT 1 FROM bots WHERE id = ? AND tenant_id = ?", bot_id, tenant_id).step();
}

std::int64_t create_bot(db::Database& db, std::int64_t tenant_id, const BotFields& f) {
    std::string now = iso_local_now();
    db.execute("INSERT INTO bots(tenant_id, name, description, channel_types, routing_keywords,"
               " is_default, default_order, active, created_at, updated_at)"
               " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               tenant_id, f.name, f.description, nlohmann::json(f.channel_types).dump(),
               nlohmann::json(f.routing_keywords).dump(), f.is_default,
               f.is_default ? next_default_order(db, tenant_id) : 0, f.active, now, now);
    return db.last_insert_id();
}

void update_bot(db::Database& db, std::int64_t tenant_id, std::int64_t bot_id,
                const BotFields& f) {
    auto st = db.query("SELECT is_default, default_order FROM bots WHERE id = ? AND tenant_id = ?",
                       bot_id, tenant_id);
    if (!st.step()) throw_not_found("机器人不存在或已被删除");
    // Saving a bot that already is the default (a rename, a switch on or off) keeps its place;
    // making it default now puts it after every earlier default.
    std::int64_t order = 0;
    // A bot already default with order 3 keeps 3. A bot made default while the highest order is 5
    // gets 6. Clearing is_default resets the order to 0.
    if (f.is_default) order = st.int64(0) ? st.int64(1) : next_default_order(db, tenant_id);
    db.execute("UPDATE bots SET name = ?, description = ?, channel_types = ?, routing_keywords = ?,"
               " is_default = ?, default_order = ?, active = ?, updated_at = ?"
               " WHERE id = ? AND tenant_id = ?",
               f.name, f.description, nlohmann::json(f.channel_types).dump(),
               nlohmann::json(f.routing_keywords).dump(), f.is_default, order, f.active,
               iso_local_now(), bot_id, tenant_id);
}

int delete_bot(db::Database& db, std::int64_t tenant_id, std::int64_t bot_id) {
    // The detaching update and the delete commit together, so entries never point at a deleted
    // bot.
    db::Transaction tx(db);
    if (!bot_exists(db, tenant_id, bot_id)) throw_not_found("机器人不存在或已被删除");
    // Entries are kept and only lose their bot (bot_id NULL). The value execute answers for this
    // update becomes the function's result.
    int returned = db.execute("UPDATE knowledge SET bot_id = NULL, updated_at = ?"
                              " WHERE tenant_id = ? AND bot_id = ?",
                              iso_local_now(), tenant_id, bot_id);
    db.execute("DELETE FROM bots WHERE id = ? AND tenant_id = ?", bot_id, tenant_id);
    tx.commit();
    return returned;
}

} // namespace yanchu
