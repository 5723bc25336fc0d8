/*
 * Owns the core tables: plans, tenants, users, sign-in sessions, settings and uploads. core_area
 * registers two schema steps and a seed that builds an operator, one tenant with its administrator
 * and agents, and marks that tenant as default. The helpers below insert and read these rows with
 * bound parameters. default_tenant_id and set_default_tenant share the `default_tenant_id` row in
 * app_settings.
 */
#include "core/accounts.hpp"

#include "core/auth.hpp"
#include "core/clock.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "db/sql_time.hpp"

namespace yanchu {

namespace {

// Spliced unquoted after `DEFAULT` in each created_at column, so every table stamps rows with the
// same clock expression.
constexpr const char* kNow = db::kLocalNowDefault;

// A std::string rather than a literal because it is assembled by concatenation with kNow. It must
// be defined before core_area, which keeps its c_str() and relies on this object being initialized
// first in the translation unit.
const std::string kSchemaV1 = std::string(R"sql(
CREATE TABLE plans (
    id INTEGER PRIMARY KEY,
    code TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    price_monthly INTEGER NOT NULL DEFAULT 0,
    price_yearly INTEGER NOT NULL DEFAULT 0,
    max_agents INTEGER NOT NULL DEFAULT 3,
    max_channels INTEGER NOT NULL DEFAULT 1,
    max_sessions INTEGER NOT NULL DEFAULT 0,
    kb_limit INTEGER NOT NULL DEFAULT 100,
    features TEXT NOT NULL DEFAULT '[]',
    active INTEGER NOT NULL DEFAULT 1,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT )sql") +
                              kNow + R"sql(
);
CREATE TABLE tenants (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    plan TEXT NOT NULL DEFAULT 'free',
    status TEXT NOT NULL DEFAULT 'enabled' CHECK (status IN ('enabled', 'disabled', 'pending')),
    expire_at TEXT,
    created_at TEXT NOT NULL DEFAULT )sql" +
                              kNow + R"sql(
);
CREATE TABLE users (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER REFERENCES tenants(id) ON DELETE CASCADE,
    username TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    role TEXT NOT NULL CHECK (role IN ('agent', 'admin', 'superadmin')),
    nickname TEXT NOT NULL DEFAULT '',
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT )sql" +
                              kNow + R"sql(,
    CHECK ((role = 'superadmin') = (tenant_id IS NULL))
);
CREATE INDEX users_tenant ON users(tenant_id);
CREATE TABLE sessions (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE INDEX sessions_user ON sessions(user_id);
CREATE TABLE app_settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE uploads (
    id INTEGER PRIMARY KEY,
    stored_name TEXT NOT NULL UNIQUE,
    folder TEXT NOT NULL,
    file_name TEXT NOT NULL,
    content_type TEXT NOT NULL,
    media_type TEXT NOT NULL,
    size INTEGER NOT NULL,
    tenant_id INTEGER REFERENCES tenants(id) ON DELETE SET NULL,
    user_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL DEFAULT )sql" +
                              kNow + R"sql(
);
INSERT INTO plans (code, name, price_monthly, price_yearly, max_agents, max_channels,
                   max_sessions, kb_limit, features, sort_order)
VALUES
    ('free', '免费版', 0, 0, 2, 1, 500, 100,
     '["AI 智能应答","网页渠道接入","基础数据看板"]', 1),
    ('pro', '专业版', 9900, 99000, 10, 5, 10000, 2000,
     '["全渠道接入","流程编辑","转人工合规","BI 智能报表"]', 2),
    ('enterprise', '企业版', 39900, 399000, 50, 20, 0, 20000,
     '["不限会话量","开放平台与 Webhook","专属客户成功经理","私有化部署咨询"]', 3);
)sql";

// Impersonation sessions name their operator; a company's own limits, when set, replace its
// plan's (NULL: the plan's limit applies; 0: unlimited).
constexpr const char* kSchemaV2 = R"sql(
ALTER TABLE sessions ADD COLUMN impersonated_by INTEGER REFERENCES users(id) ON DELETE CASCADE;
ALTER TABLE tenants ADD COLUMN max_agents INTEGER;
ALTER TABLE tenants ADD COLUMN max_channels INTEGER;
ALTER TABLE tenants ADD COLUMN max_sessions INTEGER;
ALTER TABLE tenants ADD COLUMN kb_limit INTEGER;
)sql";

// The tenant is created before its users because users.tenant_id references tenants. The operator
// gets no tenant, matching the CHECK that ties superadmin to a NULL tenant_id. The tenant's
// expire_at is one year from now, in seconds: 365 × 24 × 3600 = 31,536,000.
void seed_accounts(db::Database& db) {
    create_user(db, std::nullopt, "super", "super123", Role::superadmin, "平台运营");
    std::int64_t tenant = create_tenant(db, "砚川演示公司", "pro", "enabled",
                                        iso_utc(now_unix() + 365L * 24 * 3600));
    set_default_tenant(db, tenant);
    create_user(db, tenant, "admin", "admin123", Role::admin, "演示管理员");
    create_user(db, tenant, "agent1", "agent123", Role::agent, "坐席小砚");
    create_user(db, tenant, "agent2", "agent123", Role::agent, "坐席小川");
}

// The schema steps are listed in order. V2 alters the sessions and tenants tables that V1 creates,
// so it has to follow V1.
const RegisterArea core_area{{
    .name = "core",
    .order = 0,
    .schema = {kSchemaV1.c_str(), kSchemaV2},
    .seed = seed_accounts,
    .routes = nullptr,
}};

} // namespace

// A status outside enabled, disabled and pending violates the tenants CHECK. Returns the new row's
// id.
std::int64_t create_tenant(db::Database& db, const std::string& name, const std::string& plan,
                           const std::string& status, const std::optional<std::string>& expire_at) {
    db.execute("INSERT INTO tenants(name, plan, status, expire_at) VALUES(?, ?, ?, ?)", name, plan,
               status, expire_at);
    return db.last_insert_id();
}

std::int64_t create_user(db::Database& db, std::optional<std::int64_t> tenant_id,
                         const std::string& username, const std::string& password, Role role,
                         const std::string& nickname) {
    return create_user_hashed(db, tenant_id, username, hash_password(password), role, nickname);
}

// Username is UNIQUE, so a second user with the same name fails the insert. The role is stored by
// its name, which must be one the users CHECK accepts.
std::int64_t create_user_hashed(db::Database& db, std::optional<std::int64_t> tenant_id,
                                const std::string& username, const std::string& password_hash,
                                Role role, const std::string& nickname) {
    db.execute("INSERT INTO users(tenant_id, username, password_hash, role, nickname)"
               " VALUES(?, ?, ?, ?, ?)",
               tenant_id, username, password_hash, std::string(role_name(role)), nickname);
    return db.last_insert_id();
}

void set_user_enabled(db::Database& db, std::int64_t user_id, bool enabled) {
    db.execute("UPDATE users SET enabled = ? WHERE id = ?", enabled, user_id);
}

void set_tenant_status(db::Database& db, std::int64_t tenant_id, const std::string& status) {
    db.execute("UPDATE tenants SET status = ? WHERE id = ?", status, tenant_id);
}

std::optional<std::int64_t> user_id_by_name(db::Database& db, const std::string& username) {
    auto st = db.query("SELECT id FROM users WHERE username = ?", username);
    if (!st.step()) return std::nullopt;
    return st.int64(0);
}

// The JOIN drops a stored id that names no tenant. A non-numeric value casts to 0 and matches
// nothing. In either case the lowest-id enabled tenant is used instead. A tenant marked default is
// returned whatever its status. With no tenants at all the result is empty.
std::optional<std::int64_t> default_tenant_id(db::Database& db) {
    auto st =
        db.query("SELECT t.id FROM app_settings s JOIN tenants t ON t.id = CAST(s.value AS INTEGER)"
                 " WHERE s.key = 'default_tenant_id'");
    if (st.step()) return st.int64(0);
    auto oldest = db.query("SELECT id FROM tenants WHERE status = 'enabled' ORDER BY id LIMIT 1");
    if (oldest.step()) return oldest.int64(0);
    return std::nullopt;
}

// Upsert on the settings key, so calling it again replaces the default rather than failing. The id
// is stored as text and read back through CAST.
void set_default_tenant(db::Database& db, std::int64_t tenant_id) {
    db.execute("INSERT INTO app_settings(key, value) VALUES('default_tenant_id', ?)"
               " ON CONFLICT(key) DO UPDATE SET value = excluded.value",
               std::to_string(tenant_id));
}

// Column indexes below follow the SELECT list: 9 is features and 10 is active.
std::optional<nlohmann::json> plan_record(db::Database& db, const std::string& code) {
    auto st =
        db.query("SELECT id, code, name, price_monthly, price_yearly, max_agents, max_channels,"
                 " max_sessions, kb_limit, features, active FROM plans WHERE code = ?",
                 code);
    if (!st.step()) return std::nullopt;
    // Parsed without exceptions. Malformed text gives a discarded value, and that or any non-list
    // becomes an empty list, so the wire always carries an array.
    auto features = nlohmann::json::parse(st.text(9), nullptr, false);
    if (!features.is_array()) features = nlohmann::json::array();
    // active is stored as an integer and sent as a boolean, so any non-zero value counts as true.
    return nlohmann::json{
        {"id", st.int64(0)},           {"code", st.text(1)},
        {"name", st.text(2)},          {"price_monthly", st.int64(3)},
        {"price_yearly", st.int64(4)}, {"max_agents", st.int64(5)},
        {"max_channels", st.int64(6)}, {"max_sessions", st.int64(7)},
        {"kb_limit", st.int64(8)},     {"features", features},
        {"active", st.int64(10) != 0},
    };
}

} // namespace yanchu
