// Billing: GET /billing/usage (the company's plan, service status and this month's use of each
// quota, plus the signed-in account, which the password-less console entry reads), the
// company's notices and invoice requests, and the operator's platform view of usage and
// invoices.
//
// Usage is counted from the records themselves by the counters each area registers (usage.hpp):
// conversations of this calendar month in which the visitor wrote, their messages other than
// system lines, enabled agents, channels and knowledge entries. A quota counts as exceeded when
// its use is above a limit that is not 0, on the company page and in the platform's list alike.
//
// Invoices: only for a paid order of the company with an amount, at most one request per order
// that is not cancelled; a company title needs its tax number. The operator issues or cancels a
// request only while it is `pending`.
#include "core/accounts.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/quotas.hpp"
#include "core/router.hpp"
#include "core/text.hpp"
#include "core/usage.hpp"
#include "db/areas.hpp"
#include "saas/companies.hpp"
#include "saas/payments.hpp"

#include <algorithm>
#include <cmath>

namespace yanchu {

namespace {

// Counts only enabled accounts with role 'agent'; administrators and disabled agents are left out.
// COUNT(*) always yields one row, so stepping once and reading column 0 is enough.
std::int64_t enabled_agents(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT COUNT(*) FROM users WHERE tenant_id = ? AND role = 'agent'"
                       " AND enabled = 1",
                       tenant_id);
    st.step();
    return st.int64(0);
}

// Registered under "agents", so the agents quota reads its use through this function.
const RegisterUsageCounter agents_counter{"agents", enabled_agents};

// The same zeroed shape is answered to the platform operator and to a company whose row is
// missing, so the page can read every key either way.
nlohmann::json empty_usage() {
    return {{"sessions", 0},     {"max_sessions", 0}, {"messages", 0},
            {"agents", 0},       {"max_agents", 0},   {"channels", 0},
            {"max_channels", 0}, {"kb", 0},           {"kb_limit", 0}};
}

nlohmann::json no_overrun() {
    return {{"sessions", false}, {"agents", false}, {"channels", false}, {"kb", false}};
}

// Builds the account fields first, then fills the plan, expiry, unread notices and the four quota
// meters from the tenant row. Each early return sends the defaults as they stand.
Response usage(Request& req) {
    const Caller& caller = req.user();
    nlohmann::json answer = {
        {"role", role_name(caller.role)},
        {"nickname", caller.nickname},
        {"username", caller.username},
        {"plan", ""},
        {"plan_name", ""},
        {"status", "enabled"},
        {"expire_at", ""},
        {"days_left", 0},
        {"unread_notices", 0},
        {"usage", empty_usage()},
        {"over", no_overrun()},
    };
    // The platform operator belongs to no company: the account fields alone.
    if (!caller.tenant_id) return answer;

    db::Database& db = req.app.db;
    std::int64_t tenant = *caller.tenant_id;
    auto st = db.query("SELECT plan, status, expire_at FROM tenants WHERE id = ?", tenant);
    // A tenant id whose row is gone gets the defaults rather than an error.
    if (!st.step()) return answer;
    std::string plan_code = st.text(0);
    answer["plan"] = plan_code;
    answer["status"] = st.text(1);
    if (auto expire = expiry_time(st.optional_text(2))) {
        answer["expire_at"] = iso_local(*expire);
        // Rounds the remaining time up to whole days and never goes below 0. For example, 30 hours
        // left gives 1.25, which becomes 2 days. An expiry 10 hours past gives about -0.42, whose
        // ceiling is 0.
        double days = std::ceil(std::difftime(*expire, now_unix()) / 86400.0);
        answer["days_left"] = std::max<std::int64_t>(0, static_cast<std::int64_t>(days));
    }
    auto unread =
        db.query("SELECT COUNT(*) FROM billing_notices WHERE tenant_id = ? AND read = 0", tenant);
    unread.step();
    answer["unread_notices"] = unread.int64(0);

    // plan_name stays "" when the plan code has no record.
    if (auto plan = plan_record(db, plan_code)) answer["plan_name"] = (*plan)["name"];
    nlohmann::json& u = answer["usage"];
    nlohmann::json& over = answer["over"];
    // Pairs each quota with the key its limit goes under. The key for its use comes from
    // quota_key, so both keys must match the names in empty_usage.
    struct Meter {
        Quota quota;
        const char* limit;
    };
    for (const Meter m :
         {Meter{Quota::sessions_month, "max_sessions"}, Meter{Quota::agents, "max_agents"},
          Meter{Quota::channels, "max_channels"}, Meter{Quota::knowledge, "kb_limit"}}) {
        // Through exceeded(), a limit of 0 counts as no limit.
        QuotaStatus s = quota_status(db, tenant, m.quota);
        const std::string key = quota_key(m.quota);
        u[key] = s.used;
        u[m.limit] = s.limit;
        over[key] = s.exceeded();
    }
    // Messages have no limit here, so they are counted directly and get no over flag.
    u["messages"] = count_usage(db, "messages", tenant);
    return answer;
}

Response notices(Request& req) {
    nlohmann::json items = nlohmann::json::array();
    auto st =
        req.app.db.query("SELECT id, kind, title, content, created_at, read"
                         " FROM billing_notices WHERE tenant_id = ? ORDER BY id DESC LIMIT 200",
                         req.user().tenant());
    // Turns created_at text such as YYYY-MM-DDTHH:MM:SS into "YYYY-MM-DD HH:MM" by keeping 16
    // characters and replacing the 11th with a space.
    while (st.step())
        items.push_back({{"id", st.int64(0)},
                         {"kind", st.text(1)},
                         {"title", st.text(2)},
                         {"content", st.text(3)},
                         {"created_at", st.text(4).substr(0, 16).replace(10, 1, " ")},
                         {"read", st.int64(5) != 0}});
    return nlohmann::json{{"items", std::move(items)}};
}

Response read_notice(Request& req) {
    // The tenant test is in the WHERE clause. Another company's notice matches no row, so it reads
    // as not found, exactly like a missing one.
    if (req.app.db.execute("UPDATE billing_notices SET read = 1 WHERE id = ? AND tenant_id = ?",
                           req.param_id("id"), req.user().tenant()) == 0)
        throw_not_found("通知不存在");
    return nlohmann::json{{"ok", true}};
}

// The column positions here must follow kInvoiceColumns exactly. A change to either needs the same
// change to the other.
nlohmann::json invoice_json(db::Statement& st) {
    return {{"id", st.int64(0)},         {"order_no", st.text(1)}, {"title_type", st.text(2)},
            {"title_name", st.text(3)},  {"tax_no", st.text(4)},   {"remark", st.text(5)},
            {"amount", st.int64(6)},     {"status", st.text(7)},   {"created_at", st.text(8)},
            {"company_name", st.text(9)}};
}

// Inner joins: a request is listed only while its order and its company rows exist.
constexpr const char* kInvoiceColumns =
    "SELECT i.id, o.order_no, i.title_type, i.title_name, i.tax_no, i.remark, i.amount, i.status,"
    " i.created_at, t.name FROM invoice_requests i JOIN payment_orders o ON o.id = i.order_id"
    " JOIN tenants t ON t.id = i.tenant_id";

Response company_invoices(Request& req) {
    nlohmann::json items = nlohmann::json::array();
    auto st =
        req.app.db.query(std::string(kInvoiceColumns) + " WHERE i.tenant_id = ? ORDER BY i.id DESC",
                         req.user().tenant());
    while (st.step())
        items.push_back(invoice_json(st));
    return nlohmann::json{{"items", std::move(items)}};
}

// Tax numbers (unified social credit codes and the older forms) are 15 to 20 digits or
// capital letters.
bool valid_tax_no(const std::string& s) {
    if (s.size() < 15 || s.size() > 20) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); });
}

Response request_invoice(Request& req) {
    db::Database& db = req.app.db;
    std::int64_t tenant = req.user().tenant();
    JsonBody body = req.json();
    std::string order_no = trimmed(body.string_or("order_no", ""));
    if (order_no.empty()) throw_invalid("请选择已支付订单");
    // The order is looked up by number across all companies and then compared with the caller's
    // tenant. Another company's order answers the same 404 as a missing one.
    auto order = find_order(db, order_no);
    if (!order || order->tenant_id != tenant) throw_not_found("订单不存在");
    if (order->status != "paid" || order->amount <= 0)
        throw HttpError(409, "只有已支付的订单可以申请发票");
    std::string type = body.string_or("title_type", "company");
    if (type != "company" && type != "personal") throw_invalid("抬头类型应为企业或个人");
    std::string title = trimmed(body.string_or("title_name", ""));
    if (title.empty()) throw_invalid("请填写发票抬头");
    if (utf8_length(title) > 100) throw_invalid("发票抬头最多 100 个字");
    std::string tax_no;
    // A personal title keeps tax_no empty, and any tax_no sent with it is ignored.
    if (type == "company") {
        tax_no = trimmed(body.string_or("tax_no", ""));
        // Upper-cases before the check, so lower-case letters are accepted and stored in capitals.
        std::transform(tax_no.begin(), tax_no.end(), tax_no.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (tax_no.empty()) throw_invalid("企业抬头请填写纳税人识别号");
        if (!valid_tax_no(tax_no)) throw_invalid("纳税人识别号应为 15 到 20 位数字或大写字母");
    }
    std::string remark = trimmed(body.string_or("remark", ""));
    if (utf8_length(remark) > 200) throw_invalid("备注最多 200 个字");
    // Only a request that is not cancelled blocks a new one. Once every earlier request is
    // cancelled, the order can be invoiced again.
    auto open = db.query(
        "SELECT 1 FROM invoice_requests WHERE order_id = ? AND status <> 'cancelled'", order->id);
    if (open.step()) throw HttpError(409, "该订单已申请过发票");
    // The amount is copied from the paid order, never taken from the body.
    db.execute("INSERT INTO invoice_requests(tenant_id, order_id, title_type, title_name, tax_no,"
               " remark, amount, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
               tenant, order->id, type, title, tax_no, remark, order->amount, iso_local_now());
    // Rereads the new row through the joined query, so the 201 answer has the same fields as the
    // lists.
    auto st = db.query(std::string(kInvoiceColumns) + " WHERE i.id = ?", db.last_insert_id());
    st.step();
    return Response::json(invoice_json(st), 201);
}

Response all_invoices(Request& req) {
    nlohmann::json items = nlohmann::json::array();
    // Covers every company, newest first, capped at 500 rows.
    auto st = req.app.db.query(std::string(kInvoiceColumns) + " ORDER BY i.id DESC LIMIT 500");
    while (st.step())
        items.push_back(invoice_json(st));
    return nlohmann::json{{"items", std::move(items)}};
}

Response set_invoice_status(Request& req) {
    db::Database& db = req.app.db;
    std::int64_t id = req.param_id("id");
    std::string status = req.json().string("status", "状态");
    if (status != "issued" && status != "cancelled") throw_invalid("状态只能改为已开票或已取消");
    // The lookup tells a missing request (404) apart from one that is no longer pending (409).
    auto st = db.query("SELECT status FROM invoice_requests WHERE id = ?", id);
    if (!st.step()) throw_not_found("发票申请不存在");
    // The status test in the UPDATE keeps a request that changed meanwhile as it is.
    if (db.execute("UPDATE invoice_requests SET status = ?, processed_at = ?"
                   " WHERE id = ? AND status = 'pending'",
                   status, iso_local_now(), id) == 0)
        throw HttpError(409, "只有待开票的申请可以处理");
    return nlohmann::json{{"id", id}, {"status", status}};
}

constexpr std::size_t kRankingRows = 50;

// Loads every company, then queries each company's quotas one by one. The cost grows with the
// number of companies.
Response platform_usage(Request& req) {
    db::Database& db = req.app.db;
    struct Row {
        std::int64_t id;
        std::string name, plan, status;
        std::int64_t sessions = 0, messages = 0, max_sessions = 0;
        bool over = false;
    };
    std::vector<Row> rows;
    {
        // The block ends this statement before the per-company quota queries run.
        auto st = db.query("SELECT id, name, plan, status FROM tenants ORDER BY id");
        while (st.step())
            rows.push_back({st.int64(0), st.text(1), st.text(2), st.text(3)});
    }
    // total_companies counts only enabled companies, while the session and message totals add up
    // every company.
    std::int64_t active = 0, sessions = 0, messages = 0;
    for (Row& r : rows) {
        QuotaStatus s = quota_status(db, r.id, Quota::sessions_month);
        r.sessions = s.used;
        r.max_sessions = s.limit;
        r.messages = count_usage(db, "messages", r.id);
        r.over = s.exceeded();
        for (Quota q : {Quota::agents, Quota::channels, Quota::knowledge})
            r.over = r.over || quota_status(db, r.id, q).exceeded();
        if (r.status == "enabled") ++active;
        sessions += r.sessions;
        messages += r.messages;
    }
    // Busiest first; companies over a quota stay in the list even when quiet.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.sessions != b.sessions) return a.sessions > b.sessions;
        return a.messages > b.messages;
    });
    nlohmann::json items = nlohmann::json::array();
    std::size_t shown = 0;
    for (const Row& r : rows) {
        bool quiet = r.sessions == 0 && r.messages == 0;
        // Quiet rows and rows past the first 50 are dropped unless they are over a quota. Over
        // rows also add to `shown`. For example, with 50 rows already shown, a busy row within its
        // quotas is skipped, while a quiet one over its quota is still listed.
        if ((quiet || shown >= kRankingRows) && !r.over) continue;
        ++shown;
        items.push_back({{"id", r.id},
                         {"name", r.name},
                         {"plan", r.plan},
                         {"status", r.status},
                         {"sessions", r.sessions},
                         {"messages", r.messages},
                         {"max_sessions", r.max_sessions},
                         {"over", r.over}});
    }
    return nlohmann::json{{"total_companies", active},
                          {"total_sessions", sessions},
                          {"total_messages", messages},
                          {"items", std::move(items)}};
}

void add_routes(Router& router) {
    // kStaff lets agents read their own account and their company's usage here too.
    router.add("GET", "/billing/usage", kStaff, usage);
    router.add("GET", "/billing/notices", kTenantAdmin, notices);
    router.add("POST", "/billing/notices/{id}/read", kTenantAdmin, read_notice);
    router.add("GET", "/billing/invoices", kTenantAdmin, company_invoices);
    router.add("POST", "/billing/invoices", kTenantAdmin, request_invoice);
    router.add("GET", "/billing/invoices/all", kOperator, all_invoices);
    router.add("PUT", "/billing/invoices/{id}/status", kOperator, set_invoice_status);
    router.add("GET", "/billing/platform", kOperator, platform_usage);
}

const RegisterArea billing_area{{.name = "billing-usage", .order = 50, .routes = add_routes}};

} // namespace

} // namespace yanchu
