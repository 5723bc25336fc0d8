// The platform operator's companies (/saas/companies): list, open with an administrator
// account, edit plan, limits and expiry, approve, enable and disable, reset the administrator's
// password, and enter a company's console as its administrator.
//
// Rules:
// - A company's limits follow its plan; the form's agent and channel figures are stored as the
//   company's own limits only where they differ from the plan's.
// - Disabling ends every session and live socket of the company's accounts at once.
// - Approving a `pending` company enables it on the plan of its latest paid order (its quotas
//   applied, the company's own limits dropped); without a paid order it starts on its current
//   plan and its open order can still be paid.
// - A password left empty (new company or reset) is chosen by the service and answered once,
//   in that answer only; a reset also ends the administrator's sessions.
// - Entering a console issues a session of the company's first administrator that lasts
//   kImpersonationMinutes, names the operator (the audit trail records it on every write) and
//   ends with the operator's account; as an administrator's session it reaches no operator
//   route.
#include "core/accounts.hpp"
#include "core/app.hpp"
#include "core/auth.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "core/sign_out.hpp"
#include "core/text.hpp"
#include "core/usage.hpp"
#include "db/areas.hpp"
#include "saas/companies.hpp"

#include <memory>

namespace yanchu {

namespace {

constexpr long kImpersonationMinutes = 30;

struct Company {
    std::int64_t id = 0;
    std::string name, plan, status, contact_name, contact_phone, remark;
    std::optional<std::string> expire_at;
};

std::optional<Company> find_company(db::Database& db, std::int64_t id) {
    auto st = db.query("SELECT id, name, plan, status, expire_at, contact_name, contact_phone,"
                       " remark FROM tenants WHERE id = ?",
                       id);
    if (!st.step()) return std::nullopt;
    return Company{st.int64(0), st.text(1), st.text(2), st.text(3),
                   st.text(5),  st.text(6), st.text(7), st.optional_text(4)};
}

Company company_or_404(db::Database& db, std::int64_t id) {
    auto c = find_company(db, id);
    if (!c) throw_not_found("租户不存在");
    return *c;
}

std::int64_t effective_limit(db::Database& db, std::int64_t tenant, const char* column) {
    // Column names come from this file, never from input.
    auto st = db.query(std::string("SELECT COALESCE(t.") + column + ", p." + column +
                           ", 0) FROM tenants t LEFT JOIN plans p ON p.code = t.plan"
                           " WHERE t.id = ?",
                       tenant);
    return st.step() ? st.int64(0) : 0;
}

nlohmann::json company_json(db::Database& db, const Company& c) {
    auto sessions = db.query("SELECT COUNT(*) FROM conversations WHERE tenant_id = ?", c.id);
    sessions.step();
    auto admin = db.query("SELECT username FROM users WHERE tenant_id = ? AND role = 'admin'"
                          " ORDER BY id LIMIT 1",
                          c.id);
    return {{"id", c.id},
            {"name", c.name},
            {"plan", c.plan},
            {"max_agents", effective_limit(db, c.id, "max_agents")},
            {"max_channels", effective_limit(db, c.id, "max_channels")},
            {"status", c.status},
            {"expire_at", expiry_utc(c.expire_at)},
            {"contact_name", c.contact_name},
            {"contact_phone", c.contact_phone},
            {"session_count", sessions.int64(0)},
            {"remark", c.remark},
            {"admin_username", admin.step() ? admin.text(0) : ""}};
}

struct CompanyForm {
    std::string name, plan, contact_name, contact_phone, remark;
    std::int64_t max_agents = 0, max_channels = 0;
    std::optional<std::string> expire_at;
};

CompanyForm company_form(db::Database& db, const JsonBody& body,
                         std::optional<std::int64_t> editing) {
    CompanyForm f;
    f.name = checked_company_name(db, body.string("name", "租户名称"), editing);
    f.plan = trimmed(body.string_or("plan", "pro"));
    if (!plan_record(db, f.plan)) throw_invalid("套餐「" + f.plan + "」不存在");
    f.max_agents = body.integer_or("max_agents", 3);
    f.max_channels = body.integer_or("max_channels", 1);
    if (f.max_agents < 1 || f.max_agents > 1'000'000) throw_invalid("坐席数应为 1 到 1000000");
    if (f.max_channels < 1 || f.max_channels > 1'000'000)
        throw_invalid("渠道数量配额应为 1 到 1000000");
    f.contact_name = cut_chars(trimmed(body.string_or("contact_name", "")), 30);
    f.contact_phone = trimmed(body.string_or("contact_phone", ""));
    if (utf8_length(f.contact_phone) > 20) throw_invalid("联系电话最多 20 位");
    f.remark = trimmed(body.string_or("remark", ""));
    if (utf8_length(f.remark) > 200) throw_invalid("备注最多 200 个字");
    f.expire_at = expiry_from(body, "expire_at");
    return f;
}

// The company's own limit: none (the plan's applies) when it equals the plan's.
std::optional<std::int64_t> own_limit(db::Database& db, const std::string& plan, const char* column,
                                      std::int64_t value) {
    auto p = plan_record(db, plan);
    if (p && (*p)[column].get<std::int64_t>() == value) return std::nullopt;
    return value;
}

void store_form(db::Database& db, std::int64_t id, const CompanyForm& f) {
    db.execute("UPDATE tenants SET name = ?, plan = ?, max_agents = ?, max_channels = ?,"
               " contact_name = ?, contact_phone = ?, remark = ?, expire_at = ? WHERE id = ?",
               f.name, f.plan, own_limit(db, f.plan, "max_agents", f.max_agents),
               own_limit(db, f.plan, "max_channels", f.max_channels), f.contact_name,
               f.contact_phone, f.remark, f.expire_at, id);
}

// A password as sent, checked; an empty one is chosen here (`chosen`) and answered once.
struct NewPassword {
    std::string text;
    bool chosen = false;
};

NewPassword new_password(const std::string& sent) {
    if (sent.empty()) return {random_password(), true};
    check_password(sent);
    return {sent, false};
}

Response list_companies(Request& req) {
    db::Database& db = req.app.db;
    std::vector<Company> all;
    {
        auto st = db.query("SELECT id FROM tenants ORDER BY id DESC");
        while (st.step())
            all.push_back(*find_company(db, st.int64(0)));
    }
    nlohmann::json items = nlohmann::json::array();
    for (const Company& c : all)
        items.push_back(company_json(db, c));
    return nlohmann::json{{"items", std::move(items)}};
}

Response create_company(Request& req) {
    JsonBody body = req.json();
    db::Database& db = req.app.db;
    CompanyForm form = company_form(db, body, std::nullopt);
    std::string username = checked_username(db, body.string_or("admin_username", ""));
    auto [password, chosen] = new_password(body.string_or("admin_password", ""));

    auto hash = std::make_shared<std::string>();
    return Response::after([hash, password] { *hash = hash_password(password); },
                           [&db, form, username, password, chosen, hash]() -> Response {
                               db::Transaction tx(db);
                               // Checked again: another request may have taken the names
                               // while the password was hashed.
                               checked_company_name(db, form.name);
                               checked_username(db, username);
                               std::int64_t id = create_tenant(db, form.name, form.plan);
                               store_form(db, id, form);
                               create_user_hashed(db, id, username, *hash, Role::admin,
                                                  form.name + "管理员");
                               nlohmann::json answer = company_json(db, *find_company(db, id));
                               tx.commit();
                               if (chosen) answer["admin_password"] = password;
                               return Response::json(answer, 201);
                           });
}

Response update_company(Request& req) {
    db::Database& db = req.app.db;
    std::int64_t id = req.param_id("id");
    company_or_404(db, id);
    CompanyForm form = company_form(db, req.json(), id);
    store_form(db, id, form);
    return company_json(db, *find_company(db, id));
}

Response toggle_company(Request& req) {
    db::Database& db = req.app.db;
    Company c = company_or_404(db, req.param_id("id"));
    if (c.status == "pending") throw HttpError(409, "该租户待审核，请先审核通过");
    std::string next = c.status == "enabled" ? "disabled" : "enabled";
    set_tenant_status(db, c.id, next);
    if (next == "disabled") end_tenant_sessions(req.app, c.id);
    return nlohmann::json{{"id", c.id}, {"status", next}};
}

Response approve_company(Request& req) {
    db::Database& db = req.app.db;
    Company c = company_or_404(db, req.param_id("id"));
    if (c.status != "pending") throw HttpError(409, "只有待审核的租户可以审核通过");
    db::Transaction tx(db);
    auto paid = db.query("SELECT plan_code, plan_name FROM payment_orders"
                         " WHERE tenant_id = ? AND status = 'paid' ORDER BY id DESC LIMIT 1",
                         c.id);
    std::string message;
    if (paid.step()) {
        std::string plan = paid.text(0);
        message = "已启用，已应用已支付套餐「" + paid.text(1) + "」";
        db.execute("UPDATE tenants SET plan = ?, max_agents = NULL, max_channels = NULL,"
                   " max_sessions = NULL, kb_limit = NULL WHERE id = ?",
                   plan, c.id);
    } else {
        message = "已启用（暂无已支付订单，按当前套餐开通）";
    }
    set_tenant_status(db, c.id, "enabled");
    tx.commit();
    return nlohmann::json{{"message", message}, {"status", "enabled"}};
}

std::int64_t first_admin(db::Database& db, std::int64_t tenant, const std::string& username) {
    // The named administrator of this company when there is one, else its first.
    auto named = db.query("SELECT id FROM users WHERE tenant_id = ? AND role = 'admin'"
                          " AND username = ?",
                          tenant, username);
    if (named.step()) return named.int64(0);
    auto st = db.query("SELECT id FROM users WHERE tenant_id = ? AND role = 'admin'"
                       " ORDER BY id LIMIT 1",
                       tenant);
    if (!st.step()) throw_not_found("该租户没有管理员账号");
    return st.int64(0);
}

Response reset_password(Request& req) {
    db::Database& db = req.app.db;
    Company c = company_or_404(db, req.param_id("id"));
    JsonBody body = req.json();
    std::int64_t admin = first_admin(db, c.id, body.string_or("username", ""));
    auto [password, chosen] = new_password(body.string_or("password", ""));
    auto hash = std::make_shared<std::string>();
    return Response::after(
        [hash, password] { *hash = hash_password(password); },
        [&app = req.app, admin, hash, password, chosen]() -> Response {
            app.db.execute("UPDATE users SET password_hash = ? WHERE id = ?", *hash, admin);
            end_user_sessions(app, admin);
            auto st = app.db.query("SELECT username FROM users WHERE id = ?", admin);
            st.step();
            nlohmann::json answer = {{"ok", true}, {"username", st.text(0)}};
            if (chosen) answer["password"] = password;
            return answer;
        });
}

Response impersonate(Request& req) {
    db::Database& db = req.app.db;
    Company c = company_or_404(db, req.param_id("id"));
    if (c.status != "enabled") throw HttpError(409, "只有启用中的租户可以进入后台");
    auto st = db.query("SELECT id, nickname, username FROM users WHERE tenant_id = ?"
                       " AND role = 'admin' AND enabled = 1 ORDER BY id LIMIT 1",
                       c.id);
    if (!st.step()) throw HttpError(409, "该租户没有可用的管理员账号");
    std::int64_t admin = st.int64(0);
    std::string nickname = st.text(1).empty() ? st.text(2) : st.text(1);
    std::string token = issue_session(db, admin, kImpersonationMinutes * 60, req.user().user_id);
    return nlohmann::json{{"token", token},
                          {"role", "admin"},
                          {"nickname", nickname},
                          {"expires_in", kImpersonationMinutes * 60}};
}

void add_routes(Router& router) {
    router.add("GET", "/saas/companies", kOperator, list_companies);
    router.add("POST", "/saas/companies", kOperator, create_company);
    router.add("PUT", "/saas/companies/{id}", kOperator, update_company);
    router.add("POST", "/saas/companies/{id}/toggle", kOperator, toggle_company);
    router.add("POST", "/saas/companies/{id}/approve", kOperator, approve_company);
    router.add("POST", "/saas/companies/{id}/reset-password", kOperator, reset_password);
    router.add("POST", "/saas/companies/{id}/impersonate", kOperator, impersonate);
}

const RegisterArea companies_routes{{.name = "saas-companies", .order = 60, .routes = add_routes}};

} // namespace

} // namespace yanchu
