// The daily BI summary pushed to WeCom members through the WeCom push provider (the demo
// provider keeps each message in the provider outbox, provider `wecom`, kind `report`).
//
// Settings per company in `bi_push_settings`: enabled "1"/"0" (default "0") and wecom_user, a
// comma-separated list of member ids (default empty). The daily job runs at kPushHour:kPushMinute
// in the service's time zone and sends yesterday's summary for every company that switched it
// on and named at least one member.
#pragma once

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace yanchu {
namespace db {
class Database;
}

namespace analytics {

constexpr int kPushHour = 6;
constexpr int kPushMinute = 0;

struct PushSettings {
    std::string enabled = "0";
    std::string wecom_user;
};

PushSettings read_push_settings(db::Database& db, std::int64_t tenant_id);
// Checks and stores; 422 for an `enabled` other than "1"/"0" or a bad member id.
void save_push_settings(db::Database& db, std::int64_t tenant_id, const PushSettings& settings);

// The member ids of a settings text: split at commas (also ， and ;), trimmed, empty ones and
// repeats dropped.
std::vector<std::string> push_members(const std::string& wecom_user);

// The summary text of the day before `now`.
std::string daily_summary_text(db::Database& db, std::int64_t tenant_id, std::time_t now);

// Sends yesterday's summary to the company's members now; answers what happened, beginning with
// "已推送" when something was sent.
std::string send_daily_summary(db::Database& db, std::int64_t tenant_id, std::time_t now);

} // namespace analytics
} // namespace yanchu
