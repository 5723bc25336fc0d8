/*
 * Validates agent account fields and reads and changes agent rows of the users table, each query
 * scoped by tenant_id and role 'agent'. The *_problem checks return a refusal text, or '' when the
 * field passes. Creating an agent takes two calls: check_new_agent runs before the password is
 * hashed, and insert_agent repeats the quota and name checks inside its transaction. Disabling an
 * agent or setting its password commits the row change and the requeue of its held conversations
 * in one transaction, and only afterwards signs the agent out and announces the requeued
 * conversations. The registered "agents" area adds the avatar and last_login_at columns to users.
 */
#include "agents/agents.hpp"

#include "conversations/channels.hpp"
#include "conversations/engine.hpp"
#include "conversations/requeue.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/quotas.hpp"
#include "core/sign_out.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <sodium.h>

namespace yanchu {

namespace {

// Contributes only schema: two added columns on the existing users table, with no seed data and no
// routes.
const RegisterArea agents_area{{
    .name = "agents",
    .order = 15,
    .schema = {R"sql(
-- avatar         address of the agent's picture (an upload of this service or http(s)); ''
--                for none
-- last_login_at  the latest successful sign-in, service local time; NULL before the first
ALTER TABLE users ADD COLUMN avatar TEXT NOT NULL DEFAULT '';
ALTER TABLE users ADD COLUMN last_login_at TEXT;
)sql"},
    .seed = nullptr,
    .routes = nullptr,
}};

bool has_space_or_control(const std::string& text) {
    // Bytes up to 0x20 cover the ASCII space, tab, newline and the other control codes, and 0x7f
    // is DEL. Every byte of a multi-byte UTF-8 character is 0x80 or higher, so Chinese text never
    // matches here.
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return true;
    // U+3000, the full-width space a Chinese keyboard types.
    return text.find("\xe3\x80\x80") != std::string::npos;
}

bool name_taken(db::Database& db, const std::string& username) {
    // The name is compared case-insensitively against every tenant's users, with no tenant filter.
    // A row for "Alice" in any company therefore blocks "alice" everywhere.
    auto st = db.query("SELECT 1 FROM users WHERE lower(username) = lower(?)", username);
    return st.step();
}

void refuse_taken(db::Database& db, const std::string& username) {
    // Answers 409 and echoes the refused name, so the administrator sees which login was taken.
    if (name_taken(db, username))
        throw HttpError(409, "账号「" + username + "」已被使用，请换一个登录名");
}

// After the change is committed: the agent is signed out everywhere at once (its sessions and
// its sockets) and the conversations it held are offered to the others.
void after_agent_work(App& app, std::int64_t agent_id, const std::vector<Conversation>& requeued) {
    // Runs only after the transaction has committed, so sessions end and sockets close only for a
    // change that was actually stored.
    end_user_sessions(app, agent_id);
    announce_requeued(app, requeued);
}

} // namespace

std::string username_problem(const std::string& username) {
    // The checks run in a fixed order and the first failure wins. A 33-character name that also
    // holds a space gets the length message, not the space message.
    if (username.empty()) return "请输入账号（登录名）";
    if (utf8_length(username) > kMaxUsernameChars) return "账号不能超过 32 个字符";
    if (has_space_or_control(username)) return "账号不能包含空格";
    return "";
}

std::string password_problem(const std::string& password) {
    // Length is counted in UTF-8 characters, not bytes. "密码12" is 8 bytes but 4 characters, so it
    // fails the 6-character minimum. No character classes are required, and an empty password
    // fails the minimum.
    std::size_t n = utf8_length(password);
    if (n < kMinPasswordChars) return "密码至少 6 位";
    if (n > kMaxPasswordChars) return "密码不能超过 64 位";
    return "";
}

std::string nickname_problem(const std::string& nickname) {
    // An empty nickname passes; insert_agent then stores the username as the nickname.
    if (utf8_length(nickname) > kMaxNicknameChars) return "昵称不能超过 32 个字符";
    return "";
}

std::string avatar_problem(const std::string& avatar) {
    if (avatar.empty()) return "";
    // This limit is in bytes, unlike the character counts used for the other fields.
    if (avatar.size() > 1000) return "头像地址过长";
    // The prefixes are matched case-sensitively, so only lower-case schemes and paths under
    // /uploads/ pass.
    bool web = avatar.starts_with("http://") || avatar.starts_with("https://") ||
               avatar.starts_with("/uploads/");
    if (!web || has_space_or_control(avatar)) return "头像地址必须以 http:// 或 https:// 开头";
    return "";
}

nlohmann::json agent_list(App& app, std::int64_t tenant_id) {
    db::Database& db = app.db;
    nlohmann::json agents = nlohmann::json::array();
    auto st = db.query("SELECT id, username, nickname, avatar, last_login_at, enabled FROM users"
                       " WHERE tenant_id = ? AND role = 'agent' ORDER BY id",
                       tenant_id);
    while (st.step()) {
        std::int64_t id = st.int64(0);
        // "online" comes from the live hub, which counts subscribers on the agent's chat channel,
        // not from the database. "last_login" is '' before the first sign-in, and "active" mirrors
        // the enabled column.
        agents.push_back({
            {"id", id},
            {"username", st.text(1)},
            {"nickname", st.text(2)},
            {"avatar", st.text(3)},
            {"online", app.hub.count(chat_channel::agent(id)) > 0},
            {"last_login", st.optional_text(4).value_or("")},
            {"active", st.int64(5) != 0},
        });
    }
    // max_agents reports the plan's agent limit for the tenant, taken from the quota status.
    return {{"agents", agents}, {"max_agents", quota_status(db, tenant_id, Quota::agents).limit}};
}

void check_new_agent(App& app, std::int64_t tenant_id, const NewAgent& agent) {
    // All three checks are evaluated before any is thrown. The first non-empty one in username,
    // password, nickname order becomes the 422.
    for (const std::string& problem :
         {username_problem(agent.username), password_problem(agent.password),
          nickname_problem(agent.nickname)})
        if (!problem.empty()) throw_invalid(problem);
    // The quota is checked before the name, and both before the caller spends time hashing the
    // password.
    require_quota(app.db, tenant_id, Quota::agents);
    refuse_taken(app.db, agent.username);
}

std::int64_t insert_agent(App& app, std::int64_t tenant_id, const NewAgent& agent,
                          const std::string& password_hash) {
    db::Database& db = app.db;
    db::Transaction tx(db);
    require_quota(db, tenant_id, Quota::agents);
    refuse_taken(db, agent.username);
    // The enabled column is left to its default. An empty nickname is stored as the username.
    db.execute("INSERT INTO users(tenant_id, username, password_hash, role, nickname)"
               " VALUES(?, ?, ?, 'agent', ?)",
               tenant_id, agent.username, password_hash,
               agent.nickname.empty() ? agent.username : agent.nickname);
    // The id is read on the same connection before the commit, so it is the row this call
    // inserted.
    std::int64_t id = db.last_insert_id();
    tx.commit();
    return id;
}

std::int64_t require_agent(App& app, std::int64_t tenant_id, std::int64_t agent_id) {
    auto st = app.db.query("SELECT id FROM users WHERE id = ? AND tenant_id = ? AND role = 'agent'",
                           agent_id, tenant_id);
    // Ids of other tenants' users, and ids of non-agent users of the same tenant, both end here as
    // 404.
    if (!st.step()) throw_not_found("坐席不存在或已被删除");
    return agent_id;
}

void set_agent_avatar(App& app, std::int64_t tenant_id, std::int64_t agent_id,
                      const std::string& avatar) {
    // Validation runs before the existence check, so a bad address is refused even for an unknown
    // agent id.
    if (std::string problem = avatar_problem(avatar); !problem.empty()) throw_invalid(problem);
    require_agent(app, tenant_id, agent_id);
    app.db.execute("UPDATE users SET avatar = ? WHERE id = ? AND tenant_id = ?", avatar, agent_id,
                   tenant_id);
}

bool toggle_agent(App& app, std::int64_t tenant_id, std::int64_t agent_id) {
    db::Database& db = app.db;
    // The tenant and role check runs outside the transaction. The read below filters by id alone
    // and relies on it.
    require_agent(app, tenant_id, agent_id);
    std::vector<Conversation> requeued;
    bool enabled = false;
    {
        db::Transaction tx(db);
        auto st = db.query("SELECT enabled FROM users WHERE id = ?", agent_id);
        st.step();
        // The new state is the opposite of the stored one: a stored 0 means this call enables the
        // agent.
        enabled = st.int64(0) == 0;
        // Only enabling can hit the quota; disabling always succeeds.
        if (enabled) require_quota(db, tenant_id, Quota::agents);
        db.execute("UPDATE users SET enabled = ? WHERE id = ? AND tenant_id = ?", enabled, agent_id,
                   tenant_id);
        // The requeue shares the transaction with the update, so the disabled state and the
        // released conversations commit together.
        if (!enabled)
            requeued = requeue_held_conversations(db, agent_id, "坐席已停用，会话已转回排队");
        tx.commit();
    }
    // Enabling leaves existing sessions alone; only a disable signs the agent out.
    if (!enabled) after_agent_work(app, agent_id, requeued);
    return enabled;
}

void set_agent_password_hash(App& app, std::int64_t tenant_id, std::int64_t agent_id,
                             const std::string& password_hash) {
    db::Database& db = app.db;
    require_agent(app, tenant_id, agent_id);
    std::vector<Conversation> requeued;
    {
        db::Transaction tx(db);
        db.execute("UPDATE users SET password_hash = ? WHERE id = ? AND tenant_id = ?",
                   password_hash, agent_id, tenant_id);
        // Conversations are requeued on every password change, even when the new hash equals the
        // old one.
        requeued = requeue_held_conversations(db, agent_id, "坐席需重新登录，会话已转回排队");
        tx.commit();
    }
    after_agent_work(app, agent_id, requeued);
}

std::string random_six_digits() {
    // Uniform over 000000..999999.
    return std::to_string(1000000 + randombytes_uniform(1000000)).substr(1);
}

void note_sign_in(App& app, std::int64_t user_id) {
    // No tenant or role filter is applied, so any user's sign-in is recorded, using the service's
    // local time.
    app.db.execute("UPDATE users SET last_login_at = ? WHERE id = ?", iso_local_now(), user_id);
}

} // namespace yanchu
