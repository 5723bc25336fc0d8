// Plans (/plans): GET answers the plans on sale to anyone (the registration page), and every
// plan to the platform operator with include_inactive=true; the operator creates and edits them.
//
// A plan's code never changes. Companies on a plan follow its limits as they stand, so editing
// a plan's limits applies at once to every company on it that has no limits of its own; a new
// price applies to orders made afterwards. Withdrawing a plan (active false) stops new orders
// of it; companies already on it keep it.
#include "core/accounts.hpp"
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"

namespace yanchu {

namespace {

// Prices are held in fen, a hundredth of a yuan, so this caps a price at ¥1,000,000.
constexpr std::int64_t kMaxPriceFen = 100'000'000; // ¥1,000,000
// Caps every quota except max_sessions, which may go up to 100 times this value.
constexpr std::int64_t kMaxLimit = 1'000'000;

// The checked fields of a create or update body. Every field is always filled, because plan_body
// supplies a default for each one.
struct PlanBody {
    std::string name;
    std::int64_t price_monthly, price_yearly, max_agents, max_channels, max_sessions, kb_limit;
    nlohmann::json features;
    bool active;
};

// Reads an integer field, or uses fallback when the field is absent. It then throws unless min <=
// v <= max, and the error message names the field by its label.
std::int64_t bounded(const JsonBody& body, const char* field, const char* label, std::int64_t min,
                     std::int64_t max, std::int64_t fallback) {
    std::int64_t v = body.integer_or(field, fallback);
    if (v < min || v > max)
        throw_invalid(std::string(label) + "应在 " + std::to_string(min) + " 到 " +
                      std::to_string(max) + " 之间");
    return v;
}

// Builds a complete plan from the body. update_plan writes every column from this result, so a
// field left out of a PUT goes back to its default instead of keeping the stored value. For
// example, omitting max_agents sets it to 3.
PlanBody plan_body(const JsonBody& body) {
    PlanBody p;
    p.name = trimmed(body.string("name", "套餐名称"));
    if (p.name.empty()) throw_invalid("请填写套餐名称");
    if (utf8_length(p.name) > 30) throw_invalid("套餐名称最多 30 个字");
    p.price_monthly = bounded(body, "price_monthly", "月付价格（分）", 0, kMaxPriceFen, 0);
    p.price_yearly = bounded(body, "price_yearly", "年付价格（分）", 0, kMaxPriceFen, 0);
    p.max_agents = bounded(body, "max_agents", "坐席数", 1, kMaxLimit, 3);
    p.max_channels = bounded(body, "max_channels", "渠道数", 1, kMaxLimit, 1);
    // Unlike agents, channels and knowledge-base entries, max_sessions accepts 0, and 0 is also
    // its default.
    p.max_sessions = bounded(body, "max_sessions", "月会话量", 0, kMaxLimit * 100, 0);
    p.kb_limit = bounded(body, "kb_limit", "知识库条目上限", 1, kMaxLimit, 100);
    p.features = nlohmann::json::array();
    const nlohmann::json& raw = body.raw();
    // A missing or null features field leaves the list empty. Entries that are blank after
    // trimming are skipped, so they are not counted toward the cap of 20.
    if (raw.contains("features") && !raw["features"].is_null()) {
        if (!raw["features"].is_array()) throw_invalid("功能点应为列表");
        for (const auto& f : raw["features"]) {
            if (!f.is_string()) throw_invalid("功能点应为文字");
            std::string text = trimmed(f.get<std::string>());
            if (text.empty()) continue;
            if (utf8_length(text) > 40) throw_invalid("每个功能点最多 40 个字");
            p.features.push_back(text);
        }
        // Checked after the loop, so 21 non-blank entries are refused even when each one is valid
        // on its own.
        if (p.features.size() > 20) throw_invalid("功能点最多 20 个");
    }
    p.active = body.boolean_or("active", true);
    return p;
}

// The code must be 2 to 32 bytes long and start with a lowercase ASCII letter. The rest may be
// lowercase letters, digits, '_' or '-'. For example "pro" and "team-2" pass, while "a", "2x" and
// "Pro" fail.
bool valid_code(const std::string& code) {
    if (code.size() < 2 || code.size() > 32) return false;
    if (code[0] < 'a' || code[0] > 'z') return false;
    for (char c : code)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

Response list_plans(Request& req) {
    // Withdrawn plans are the operator's business only.
    bool all =
        req.caller && req.caller->is_operator() && req.query_or("include_inactive", "") == "true";
    nlohmann::json items = nlohmann::json::array();
    // The placeholder bound to all opens the filter to withdrawn plans. sort_order sets the order,
    // and id breaks ties.
    auto st = req.app.db.query("SELECT code FROM plans WHERE active = 1 OR ? = 1"
                               " ORDER BY sort_order, id",
                               all);
    // The codes are collected first, so the listing statement has been read to its end before
    // plan_record runs its own query for each code.
    std::vector<std::string> codes;
    while (st.step())
        codes.push_back(st.text(0));
    for (const auto& code : codes)
        if (auto plan = plan_record(req.app.db, code)) {
            // The internal row id is removed from every plan answer. create_plan and update_plan
            // remove it as well.
            plan.value().erase("id");
            items.push_back(std::move(*plan));
        }
    return nlohmann::json{{"items", std::move(items)}};
}

Response create_plan(Request& req) {
    JsonBody body = req.json();
    // The code is validated before the rest of the body, so a bad code is the error reported
    // first.
    std::string code = trimmed(body.string("code", "套餐编码"));
    if (!valid_code(code))
        throw_invalid("套餐编码需为 2 到 32 位小写字母、数字、_ 或 -，并以字母开头");
    PlanBody p = plan_body(body);
    db::Database& db = req.app.db;
    // The check for an existing code runs after the body is validated. A duplicate code answers
    // 409 and inserts nothing.
    if (plan_record(db, code)) throw HttpError(409, "套餐编码「" + code + "」已存在");
    // A new plan is listed after every existing one. On an empty table, COALESCE makes its
    // sort_order 1.
    auto order = db.query("SELECT COALESCE(MAX(sort_order), 0) + 1 FROM plans");
    order.step();
    db.execute("INSERT INTO plans(code, name, price_monthly, price_yearly, max_agents,"
               " max_channels, max_sessions, kb_limit, features, active, sort_order)"
               " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               code, p.name, p.price_monthly, p.price_yearly, p.max_agents, p.max_channels,
               p.max_sessions, p.kb_limit, p.features.dump(), p.active, order.int64(0));
    // The plan is read back so the answer shows it as stored, with trimmed name and features.
    auto plan = *plan_record(db, code);
    plan.erase("id");
    return Response::json(plan, 201);
}

Response update_plan(Request& req) {
    // The code comes only from the path and is never in the SET list, so an update cannot rename a
    // plan.
    std::string code = req.param("code");
    db::Database& db = req.app.db;
    // Answers 404 before the body is parsed, so an unknown code is reported even when the body is
    // also invalid.
    if (!plan_record(db, code)) throw_not_found("套餐不存在");
    PlanBody p = plan_body(req.json());
    db.execute("UPDATE plans SET name = ?, price_monthly = ?, price_yearly = ?, max_agents = ?,"
               " max_channels = ?, max_sessions = ?, kb_limit = ?, features = ?, active = ?"
               " WHERE code = ?",
               p.name, p.price_monthly, p.price_yearly, p.max_agents, p.max_channels,
               p.max_sessions, p.kb_limit, p.features.dump(), p.active, code);
    auto plan = *plan_record(db, code);
    plan.erase("id");
    return plan;
}

void add_routes(Router& router) {
    router.add_public("GET", "/plans", list_plans);
    router.add("POST", "/plans", kOperator, create_plan);
    router.add("PUT", "/plans/{code}", kOperator, update_plan);
}

const RegisterArea plans_routes{{.name = "plans", .order = 60, .routes = add_routes}};

} // namespace

} // namespace yanchu
