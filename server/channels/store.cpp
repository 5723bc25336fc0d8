/*
 * Stores and reads the channels table. Lookups share one column list and one row reader. Writes
 * seal the app secret and AES key before they reach the table, and each write names both id and
 * tenant, so it touches only that company's row. Tokens come from libsodium's random source, and
 * the console record leaves both secrets out.
 */
#include "channels/store.hpp"

#include "core/clock.hpp"
#include "core/quotas.hpp"
#include "core/sealed_secrets.hpp"
#include "db/database.hpp"

#include <sodium.h>

namespace yanchu {

namespace {

// The column order here is the index order read_channel uses, so adding a column means changing
// both together.
constexpr const char* kColumns = "id, tenant_id, name, channel_type, app_id, app_secret, aes_key,"
                                 " token, status, bind_type";

Channel read_channel(db::Statement& st) {
    Channel c;
    c.id = st.int64(0);
    c.tenant_id = st.int64(1);
    c.name = st.text(2);
    c.channel_type = st.text(3);
    c.app_id = st.text(4);
    c.app_secret = st.text(5);
    c.aes_key = st.text(6);
    c.token = st.text(7);
    // Any nonzero status reads as enabled; the writers below only ever store 1 or 0.
    c.enabled = st.int64(8) != 0;
    c.bind_type = st.text(9);
    return c;
}

} // namespace

bool is_channel_type(const std::string& type) {
    return type == "web" || type == "wechat_mp" || type == "miniapp" || type == "wecom" ||
           type == "douyin";
}

std::string conversation_source(const std::string& channel_type) {
    // Only wechat_mp is renamed, to wechat; web, miniapp, wecom and douyin pass through unchanged.
    return channel_type == "wechat_mp" ? "wechat" : channel_type;
}

std::optional<Channel> find_channel(db::Database& db, std::int64_t id) {
    // Looks up by id alone, for platform callbacks that carry no tenant; console routes use the
    // tenant-checked overload below.
    auto st = db.query(std::string("SELECT ") + kColumns + " FROM channels WHERE id = ?", id);
    if (!st.step()) return std::nullopt;
    return read_channel(st);
}

std::optional<Channel> find_channel(db::Database& db, std::int64_t id, std::int64_t tenant_id) {
    auto st = db.query(std::string("SELECT ") + kColumns +
                           " FROM channels WHERE id = ? AND tenant_id = ?",
                       id, tenant_id);
    if (!st.step()) return std::nullopt;
    return read_channel(st);
}

// Example: channel 7 of type web gets /api/channels/7/web/message, miniapp gets
// /api/channels/7/miniapp/message, and every other type gets /api/channels/7/callback.
std::string callback_path(const Channel& c) {
    std::string base = "/api/channels/" + std::to_string(c.id);
    if (c.channel_type == "web") return base + "/web/message";
    if (c.channel_type == "miniapp") return base + "/miniapp/message";
    return base + "/callback";
}

nlohmann::json channel_record(const Channel& c, const std::string& public_base) {
    return {{"id", c.id},
            {"name", c.name},
            {"channel_type", c.channel_type},
            {"app_id", c.app_id},
            {"token", c.token},
            {"callback_url", public_base + callback_path(c)},
            {"status", c.enabled},
            {"bind_type", c.bind_type}};
}

std::string new_channel_token() {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string token(32, 'x');
    for (char& ch : token)
        ch = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
    return token;
}

std::vector<Channel> company_channels(db::Database& db, std::int64_t tenant_id) {
    std::vector<Channel> out;
    auto st = db.query("SELECT id FROM channels WHERE tenant_id = ? ORDER BY id", tenant_id);
    // Each id is reread through the tenant-checked lookup, so every returned channel has the full
    // column set and belongs to the tenant.
    while (st.step())
        if (auto c = find_channel(db, st.int64(0), tenant_id)) out.push_back(std::move(*c));
    return out;
}

std::int64_t create_channel(db::Database& db, const std::filesystem::path& data_dir,
                            std::int64_t tenant_id, const ChannelFields& f) {
    // The quota check and the insert share one transaction, so the count checked is the count the
    // insert adds to. If require_quota throws, nothing is inserted.
    db::Transaction tx(db);
    require_quota(db, tenant_id, Quota::channels);
    std::string now = iso_local_now();
    // A new channel starts enabled, with bind_type '' (entered by hand) and a fresh token. Each
    // secret is sealed, the empty one included.
    db.execute("INSERT INTO channels(tenant_id, name, channel_type, app_id, app_secret, aes_key,"
               " token, status, bind_type, created_at, updated_at)"
               " VALUES(?, ?, ?, ?, ?, ?, ?, 1, '', ?, ?)",
               tenant_id, f.name, f.channel_type, f.app_id, seal_secret(data_dir, f.app_secret),
               seal_secret(data_dir, f.aes_key), new_channel_token(), now, now);
    std::int64_t id = db.last_insert_id();
    tx.commit();
    return id;
}

void update_channel(db::Database& db, const std::filesystem::path& data_dir, const Channel& c,
                    const ChannelFields& f) {
    // Each secret is bound twice: the plain value decides and the sealed one is stored. An empty
    // plain secret leaves its column as it was. The token, status and bind_type are never changed
    // here.
    db.execute("UPDATE channels SET name = ?, channel_type = ?, app_id = ?,"
               " app_secret = CASE WHEN ? = '' THEN app_secret ELSE ? END,"
               " aes_key = CASE WHEN ? = '' THEN aes_key ELSE ? END, updated_at = ?"
               " WHERE id = ? AND tenant_id = ?",
               f.name, f.channel_type, f.app_id, f.app_secret, seal_secret(data_dir, f.app_secret),
               f.aes_key, seal_secret(data_dir, f.aes_key), iso_local_now(), c.id, c.tenant_id);
}

bool toggle_channel(db::Database& db, const Channel& c) {
    // The new status is the inverse of the snapshot in c, not of the current row, and the answer
    // is computed the same way.
    db.execute("UPDATE channels SET status = ?, updated_at = ? WHERE id = ? AND tenant_id = ?",
               c.enabled ? 0 : 1, iso_local_now(), c.id, c.tenant_id);
    return !c.enabled;
}

void delete_channel(db::Database& db, const Channel& c) {
    // The schema declares ON DELETE CASCADE from channel_conversations and channel_inbound_ids to
    // channels.
    db.execute("DELETE FROM channels WHERE id = ? AND tenant_id = ?", c.id, c.tenant_id);
}

} // namespace yanchu
