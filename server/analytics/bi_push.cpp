/*
 * Keeps each company's daily-summary push settings in bi_push_settings and turns them into queued
 * WeCom messages. save_push_settings validates the settings, normalises the member text into a
 * comma-joined list of unique ids, and upserts it. push_members parses that text again when
 * sending. send_daily_summary builds yesterday's summary from bi_report and writes one outbox
 * entry per member in a single transaction. A daily job at kPushHour:kPushMinute calls
 * send_daily_summary for each enabled company that has push on and a non-empty member list.
 */
#include "analytics/bi_push.hpp"

#include "analytics/bi_report.hpp"
#include "analytics/calendar.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/jobs.hpp"
#include "core/json_body.hpp"
#include "core/outbox.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <cstdio>

namespace yanchu::analytics {

namespace {

// The cap counts ids after repeats are removed. The id limit is in bytes.
constexpr std::size_t kMaxMembers = 100;
constexpr std::size_t kMaxMemberId = 64;

constexpr const char* kSchemaV1 = R"sql(
-- The daily BI summary's push settings of a company (analytics/bi_push.hpp).
CREATE TABLE bi_push_settings (
    tenant_id INTEGER PRIMARY KEY REFERENCES tenants(id) ON DELETE CASCADE,
    enabled TEXT NOT NULL DEFAULT '0' CHECK (enabled IN ('0', '1')),
    wecom_user TEXT NOT NULL DEFAULT '',
    updated_at TEXT NOT NULL
);
)sql";

const RegisterArea bi_push_area{{
    .name = "bi_push",
    .order = 81,
    .schema = {kSchemaV1},
    .seed = nullptr,
    .routes = nullptr,
}};

// Accepts 1 to 64 bytes, each a letter, a digit or one of _ - . @, so a space or full-width
// character fails.
bool is_member_id(const std::string& id) {
    if (id.empty() || id.size() > kMaxMemberId) return false;
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == '@';
    });
}

std::string one_decimal(double v) {
    char buf[32];
    // Rounds to one decimal: 12.345 prints as "12.3" and 80 as "80.0".
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

void push_every_company(App& app) {
    // One timestamp is taken for the whole run, so every company reports the same day even if the
    // run crosses midnight.
    std::time_t now = now_unix();
    std::vector<std::int64_t> tenants;
    // The join skips companies whose status is not 'enabled', even when their own push switch is
    // on.
    auto st = app.db.query("SELECT p.tenant_id FROM bi_push_settings p JOIN tenants t"
                           " ON t.id = p.tenant_id WHERE p.enabled = '1' AND p.wecom_user <> ''"
                           " AND t.status = 'enabled' ORDER BY p.tenant_id");
    while (st.step())
        tenants.push_back(st.int64(0));
    for (std::int64_t tenant : tenants)
        send_daily_summary(app.db, tenant, now);
}

// Registered under this job name to run push_every_company once a day at the push time.
const RegisterDailyJob daily_push{"analytics.bi_push", kPushHour, kPushMinute, push_every_company};

} // namespace

PushSettings read_push_settings(db::Database& db, std::int64_t tenant_id) {
    PushSettings s;
    auto st =
        db.query("SELECT enabled, wecom_user FROM bi_push_settings WHERE tenant_id = ?", tenant_id);
    // A company with no row gets the defaults: push off, no members.
    if (st.step()) {
        s.enabled = st.text(0);
        s.wecom_user = st.text(1);
    }
    return s;
}

std::vector<std::string> push_members(const std::string& wecom_user) {
    std::string text = wecom_user;
    // The full-width comma, full-width semicolon, ASCII semicolon and pipe all become commas
    // before the text is split.
    for (const char* sep : {"，", "；", ";", "|"}) {
        std::size_t at;
        while ((at = text.find(sep)) != std::string::npos)
            text.replace(at, std::string_view(sep).size(), ",");
    }
    std::vector<std::string> out;
    std::size_t begin = 0;
    // Using <= lets the segment after the last comma be read. A trailing comma yields an empty
    // segment, which is dropped. "a，b;;a|c" becomes "a,b,,a,c", giving [a, b, c].
    while (begin <= text.size()) {
        std::size_t end = text.find(',', begin);
        if (end == std::string::npos) end = text.size();
        std::string id = trimmed(std::string_view(text).substr(begin, end - begin));
        if (!id.empty() && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
        begin = end + 1;
    }
    return out;
}

void save_push_settings(db::Database& db, std::int64_t tenant_id, const PushSettings& s) {
    if (s.enabled != "0" && s.enabled != "1") throw_invalid("推送开关只能是 1（开启）或 0（关闭）");
    auto members = push_members(s.wecom_user);
    // The count and each id are checked on the parsed, de-duplicated list, not on the raw text.
    if (members.size() > kMaxMembers)
        throw_invalid("企微成员最多 " + std::to_string(kMaxMembers) + " 个");
    for (const std::string& id : members)
        if (!is_member_id(id))
            throw_invalid("企微成员 ID「" + id + "」格式不正确：只能包含字母、数字和 _ - . @");
    // The stored value is the normalised list, so other separators, spaces and repeats never reach
    // the table.
    std::string joined;
    for (const std::string& id : members)
        joined += (joined.empty() ? "" : ",") + id;
    // An empty list is allowed only while push is off.
    if (s.enabled == "1" && members.empty()) throw_invalid("开启推送前请填写企微成员 ID");
    // An upsert keyed on tenant_id, so a company has at most one settings row and each save stamps
    // updated_at.
    db.execute(
        "INSERT INTO bi_push_settings(tenant_id, enabled, wecom_user, updated_at)"
        " VALUES(?, ?, ?, ?) ON CONFLICT(tenant_id) DO UPDATE SET enabled = excluded.enabled,"
        " wecom_user = excluded.wecom_user, updated_at = excluded.updated_at",
        tenant_id, s.enabled, joined, iso_local(now_unix()));
}

std::string daily_summary_text(db::Database& db, std::int64_t tenant_id, std::time_t now) {
    // local_date(now, 1) is the day before now, used as both start and end of the report range.
    std::string day = local_date(now, 1);
    nlohmann::json r = bi_report(db, tenant_id, {day, day}, now);
    const nlohmann::json& s = r["summary"];
    std::string text = "【砚川云日报】" + day + "\n";
    text += "会话 " + std::to_string(s["total_sessions"].get<std::int64_t>()) + " 个，消息 " +
            std::to_string(s["total_messages"].get<std::int64_t>()) + " 条\n";
    // ai_rate may be null, which prints as a dash; the other fields are read as numbers.
    text += "AI 解决率 " +
            (s["ai_rate"].is_null() ? std::string("—") : one_decimal(s["ai_rate"]) + "%") +
            "，转人工率 " + one_decimal(s["transfer_rate"]) + "%\n";
    text += "平均满意度 " + one_decimal(s["avg_rating"]) + "/5（" +
            std::to_string(s["rated_count"].get<std::int64_t>()) + " 次评价）\n";
    text += "未命中 " + std::to_string(s["miss_count"].get<std::int64_t>()) + " 次，新工单 " +
            std::to_string(s["ticket_count"].get<std::int64_t>()) + " 个，流程运行 " +
            std::to_string(s["flow_runs"].get<std::int64_t>()) + " 次，活跃坐席 " +
            std::to_string(s["agent_active"].get<std::int64_t>()) + " 名";
    return text;
}

std::string send_daily_summary(db::Database& db, std::int64_t tenant_id, std::time_t now) {
    auto members = push_members(read_push_settings(db, tenant_id).wecom_user);
    if (members.empty()) return "未推送：请先填写企微成员 ID";
    std::string text = daily_summary_text(db, tenant_id, now);
    // Every member's message is queued in one transaction, so either all are written or none are.
    db::Transaction tx(db);
    for (const std::string& member : members)
        put_in_outbox(db, {"wecom",
                           tenant_id,
                           "wecom",
                           member,
                           "report",
                           {{"msgtype", "text"}, {"text", {{"content", text}}}}});
    tx.commit();
    // The reply counts the members that were queued, not messages actually delivered.
    return "已推送给 " + std::to_string(members.size()) + " 名企微成员（演示通道：已写入发件箱）";
}

} // namespace yanchu::analytics
