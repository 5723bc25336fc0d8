#include "channels/store.hpp"

#include "db/database.hpp"

#include <sodium.h>

namespace yanchu {

namespace {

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
    return channel_type == "wechat_mp" ? "wechat" : channel_type;
}

std::optional<Channel> find_channel(db::Database& db, std::int64_t id) {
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

} // namespace yanchu
