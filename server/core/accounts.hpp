// Tenants, plans and users: the records every other area refers to. The "core" area in
// accounts.cpp owns their tables; these helpers are what other areas and tests use to read
// and create them.
#pragma once

#include "core/roles.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

std::int64_t create_tenant(db::Database& db, const std::string& name, const std::string& plan,
                           const std::string& status = "enabled",
                           const std::optional<std::string>& expire_at = std::nullopt);
// `tenant_id` must be empty exactly for the platform operator.
std::int64_t create_user(db::Database& db, std::optional<std::int64_t> tenant_id,
                         const std::string& username, const std::string& password, Role role,
                         const std::string& nickname);
// The same with the password hashed already (hash_password), for handlers that hash it on a
// worker thread.
std::int64_t create_user_hashed(db::Database& db, std::optional<std::int64_t> tenant_id,
                                const std::string& username, const std::string& password_hash,
                                Role role, const std::string& nickname);
void set_user_enabled(db::Database& db, std::int64_t user_id, bool enabled);
void set_tenant_status(db::Database& db, std::int64_t tenant_id, const std::string& status);
std::optional<std::int64_t> user_id_by_name(db::Database& db, const std::string& username);

// The tenant that receives visitor chats arriving without a channel key: the one marked as
// default (the demo seed marks its company), else the oldest enabled tenant.
std::optional<std::int64_t> default_tenant_id(db::Database& db);
void set_default_tenant(db::Database& db, std::int64_t tenant_id);

// The plan record as the wire carries it (`features` as a list); nothing for an unknown code.
std::optional<nlohmann::json> plan_record(db::Database& db, const std::string& code);

} // namespace yanchu
