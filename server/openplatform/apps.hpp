// Applications of the open platform: other systems of a company call the open interfaces with
// an application's `app_id` (X-App-Id) and secret (X-App-Secret). The secret is 256 random bits,
// shown only in the answers of create and reset and stored only as a BLAKE2b hash; a caller's
// secret is hashed and compared in constant time. Limits: see openplatform/limits.hpp.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace yanchu {

struct App;
class JsonBody;
namespace db {
class Database;
}

struct AppFields {
    std::string name;
    std::int64_t qps_limit = 10;
    std::int64_t day_limit = 10000;
};

// 422 naming the field that is wrong.
AppFields app_fields(const JsonBody& body);

struct Credentials {
    std::string app_id;
    std::string secret;
};

nlohmann::json list_apps(db::Database& db, std::int64_t tenant_id);
Credentials create_app(db::Database& db, std::int64_t tenant_id, const AppFields& fields);
// These answer 404 for another company's application.
void update_app(db::Database& db, std::int64_t tenant_id, std::int64_t id, const AppFields& fields);
Credentials reset_app_secret(db::Database& db, std::int64_t tenant_id, std::int64_t id);
void toggle_app(db::Database& db, std::int64_t tenant_id, std::int64_t id);
void delete_app(App& app, std::int64_t tenant_id, std::int64_t id);

// Admits one call of the open interfaces: 401 for missing or wrong credentials, 403 for a
// disabled application or company, 429 (with Retry-After) over a limit. An admitted call is
// counted in `day_count`. Answers the application's company.
std::int64_t admit_open_call(App& app, const std::string& app_id, const std::string& secret);

} // namespace yanchu
