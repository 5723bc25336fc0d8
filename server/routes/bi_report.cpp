// The BI report: GET /analytics/bi, POST /analytics/bi/ask, GET /analytics/export, the daily
// push settings GET/PUT /analytics/bi/report-settings and POST /analytics/bi/report/send. What
// each figure counts is written down in analytics/bi_report.hpp, the question grammar in
// analytics/bi_questions.hpp, the push in analytics/bi_push.hpp.
#include "analytics/bi_report.hpp"

#include "analytics/bi_push.hpp"
#include "analytics/bi_questions.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/csv.hpp"
#include "core/field_labels.hpp"
#include "core/http_error.hpp"
#include "core/language_model.hpp"
#include "core/router.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"

#include <memory>

namespace yanchu {

namespace {

constexpr std::size_t kMaxQuestion = 200;
constexpr int kModelTimeoutMs = 30000; // the page waits 35 s

analytics::ReportRange requested_range(const Request& req) {
    return analytics::report_range(req.query_or("start", ""), req.query_or("end", ""), now_unix());
}

Response report(Request& req) {
    return analytics::bi_report(req.app.db, req.user().tenant(), requested_range(req), now_unix());
}

Response ask(Request& req) {
    std::string question = trimmed(req.json().string_or("question", ""));
    if (question.empty()) throw_invalid("请输入问题");
    if (utf8_length(question) > kMaxQuestion)
        throw_invalid("问题最多 " + std::to_string(kMaxQuestion) + " 个字，请缩短后再问");
    const std::int64_t tenant = req.user().tenant();
    const std::time_t now = now_unix();
    App* app = &req.app;
    auto by_rules = [app, tenant, question, now] {
        analytics::QuestionAnswer a = analytics::answer_by_rules(
            question,
            [&](const analytics::ReportRange& range) {
                return analytics::bi_report(app->db, tenant, range, now);
            },
            now);
        return nlohmann::json{{"answer", a.answer}, {"source", a.source}};
    };
    if (!language_model_available()) return by_rules();

    auto period = analytics::asked_period(question, now);
    if (!period) period = analytics::asked_period("", now);
    auto turns = analytics::model_turns(question, *period,
                                        analytics::bi_report(app->db, tenant, period->range, now));
    return Response::waiting([tenant, turns, by_rules](Response::Reply reply) {
        ask_language_model(
            tenant, turns,
            [reply, by_rules](ModelAnswer answer) {
                reply([answer, by_rules]() -> Response {
                    if (answer.error.empty())
                        return nlohmann::json{{"answer", answer.text}, {"source", "llm"}};
                    // The model is down: answer from the rules, and say so.
                    nlohmann::json out = by_rules();
                    out["model_error"] = answer.error;
                    return out;
                });
            },
            kModelTimeoutMs);
    });
}

Response export_csv(Request& req) {
    analytics::ReportRange range = requested_range(req);
    auto rows = std::make_shared<std::vector<CsvRow>>(analytics::bi_csv_rows(
        analytics::bi_report(req.app.db, req.user().tenant(), range, now_unix())));
    return csv_download("BI报表_" + range.start + "_" + range.end + ".csv",
                        analytics::bi_daily_csv_header(), [rows] {
                            std::vector<CsvRow> page;
                            page.swap(*rows);
                            return page;
                        });
}

nlohmann::json settings_json(const analytics::PushSettings& s) {
    return {{"enabled", s.enabled}, {"wecom_user", s.wecom_user}};
}

Response read_settings(Request& req) {
    return settings_json(analytics::read_push_settings(req.app.db, req.user().tenant()));
}

Response save_settings(Request& req) {
    JsonBody body = req.json();
    analytics::PushSettings s;
    // The page sends "1"/"0"; a JSON switch or number is read the same way.
    const nlohmann::json& raw = body.raw();
    auto enabled = raw.find("enabled");
    if (enabled == raw.end() || enabled->is_null())
        s.enabled = "0";
    else if (enabled->is_string())
        s.enabled = enabled->get<std::string>();
    else if (enabled->is_boolean())
        s.enabled = enabled->get<bool>() ? "1" : "0";
    else if (enabled->is_number_integer())
        s.enabled = std::to_string(enabled->get<std::int64_t>());
    else
        throw_malformed_field("enabled");
    s.wecom_user = body.string_or("wecom_user", "");
    analytics::save_push_settings(req.app.db, req.user().tenant(), s);
    return settings_json(analytics::read_push_settings(req.app.db, req.user().tenant()));
}

Response send_now(Request& req) {
    return nlohmann::json{
        {"result", analytics::send_daily_summary(req.app.db, req.user().tenant(), now_unix())}};
}

void add_routes(Router& router) {
    router.add("GET", "/analytics/bi", kTenantAdmin, report);
    router.add("POST", "/analytics/bi/ask", kTenantAdmin, ask);
    router.add("GET", "/analytics/export", kTenantAdmin, export_csv);
    router.add("GET", "/analytics/bi/report-settings", kTenantAdmin, read_settings);
    router.add("PUT", "/analytics/bi/report-settings", kTenantAdmin, save_settings);
    router.add("POST", "/analytics/bi/report/send", kTenantAdmin, send_now);
}

// Covering indexes for the report's scans of a company's range, so they read the index alone
// and never the rows: messages by day, sender and answering entry; conversations by day,
// agent, hand-over and source.
constexpr const char* kIndexesV1 = R"sql(
CREATE INDEX messages_tenant_report
    ON messages(tenant_id, created_at, sender, knowledge_id, conversation_id);
CREATE INDEX conversations_tenant_report
    ON conversations(tenant_id, created_at, agent_id, transferred, source);
)sql";

// Per-day totals (analytics/day_totals.hpp): a company's finished days, one row each with its
// figures as JSON; the time of the company's last report and which entries then answered for
// which bot; every company's messages per finished day. Tickets and flow runs are read live,
// by day, status and priority or flow, from their own covering indexes.
constexpr const char* kDayTotalsV2 = R"sql(
CREATE TABLE bi_day_totals (
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    day TEXT NOT NULL,
    totals TEXT NOT NULL,
    PRIMARY KEY (tenant_id, day)
);
CREATE TABLE bi_day_marks (
    tenant_id INTEGER PRIMARY KEY REFERENCES tenants(id) ON DELETE CASCADE,
    checked_at TEXT NOT NULL,
    bot_owners TEXT NOT NULL
);
CREATE TABLE platform_message_days (
    day TEXT PRIMARY KEY,
    messages INTEGER NOT NULL
);
CREATE INDEX tickets_tenant_report ON tickets(tenant_id, created_at, status, priority);
CREATE INDEX flow_runs_tenant_report ON flow_runs(tenant_id, created_at, status, flow_id);
)sql";

const RegisterArea bi_report_area{{
    .name = "bi_report",
    .order = 82,
    .schema = {kIndexesV1, kDayTotalsV2},
    .seed = nullptr,
    .routes = add_routes,
}};

} // namespace

} // namespace yanchu
