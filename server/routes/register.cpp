// Self-service registration (POST /register, public) and the payment routes.
//
// Rules:
// - At most kSignUpsPerHour registrations per address and hour.
// - A plan priced 0 per month starts at once: the company is enabled, its order recorded as paid
//   (no expiry: the free plan does not run out).
// - A paid plan creates the company `pending` on the free plan with an unpaid order for the
//   months asked (1 to 36) through the payments provider. Paying applies the plan for those
//   months and enables the company; the operator may also approve it by hand on the tenant page.
// - Without a payments provider (--payment-provider none) paid plans cannot be ordered here.
// - The demo cashier (page and confirmation) is found by the order's pay token, at most
//   kCashierLookups times per address in 10 minutes.
#include "core/accounts.hpp"
#include "core/app.hpp"
#include "core/auth.hpp"
#include "core/clock.hpp"
#include "core/html.hpp"
#include "core/http_error.hpp"
#include "core/rate_limit.hpp"
#include "core/router.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"
#include "saas/companies.hpp"
#include "saas/payments.hpp"

#include <memory>

namespace yanchu {

namespace {

// The count is kept per client address over a rolling window of one hour.
constexpr std::size_t kSignUpsPerHour = 5;
// One budget per address is shared by the cashier page and the pay confirmation, because both go
// through cashier_order.
constexpr std::size_t kCashierLookups = 30;

struct SignUp {
    std::string company, username, password, contact_name, contact_phone, channel;
    nlohmann::json plan;
    std::int64_t months = 1;
};

// Checks the whole form before anything is written. The company name and username are checked
// again inside the transaction in register_company.
SignUp sign_up_form(db::Database& db, const JsonBody& body) {
    SignUp s;
    s.company = checked_company_name(db, body.string_or("company_name", ""));
    s.username = checked_username(db, body.string_or("admin_username", ""));
    s.password = body.string_or("admin_password", "");
    check_password(s.password);
    s.contact_name = trimmed(body.string_or("contact_name", ""));
    if (utf8_length(s.contact_name) > 30) throw_invalid("联系人最多 30 个字");
    s.contact_phone = trimmed(body.string_or("contact_phone", ""));
    if (!s.contact_phone.empty() && !is_mobile_number(s.contact_phone))
        throw_invalid("请填写正确的 11 位手机号");
    // The plan defaults to the code "free". A withdrawn plan is refused the same way as an unknown
    // one.
    std::string code = trimmed(body.string_or("plan_code", "free"));
    auto plan = plan_record(db, code);
    if (!plan || !(*plan)["active"].get<bool>()) throw_invalid("所选套餐不存在或已下架");
    s.plan = *plan;
    // The channel is validated for free plans too, because it is stored on every order.
    s.channel = trimmed(body.string_or("channel", "mock"));
    if (!is_payment_channel(s.channel)) throw_invalid("不支持的支付方式");
    // Even a free sign-up must give 1 to 36 months, because the value is passed to create_order.
    s.months = body.integer_or("months", 1);
    if (s.months < 1 || s.months > 36) throw_invalid("购买时长应为 1 到 36 个月");
    return s;
}

Response register_company(Request& req) {
    db::Database& db = req.app.db;
    SignUp form = sign_up_form(db, req.json());
    // Only the monthly price decides this. A plan with a monthly price of 0 counts as free even if
    // its yearly price is not 0.
    const bool free = form.plan["price_monthly"].get<std::int64_t>() == 0;
    const PaymentProvider* provider = payment_provider(req.app);
    // These checks come before the rate limit, so a malformed form, or a paid plan refused for
    // lack of a provider, does not use up the address's sign-ups.
    if (!free && !provider) throw HttpError(503, "在线支付暂未开通，请选择免费版或联系平台开通");
    limit_address(req, "register", kSignUpsPerHour, std::chrono::hours(1), "注册过于频繁");

    // The shared string carries the hash from the first callable, which hashes the password, to
    // the second, which does the database work.
    auto hash = std::make_shared<std::string>();
    // Read now while req is available, because the second callable only captures db by reference
    // and copies of the other values.
    const std::string base = req.public_base();
    return Response::after(
        [hash, password = form.password] { *hash = hash_password(password); },
        [&db, form, free, provider, hash, base]() -> Response {
            // The name and username are checked again inside the transaction, because another
            // request may have taken them after sign_up_form ran.
            db::Transaction tx(db);
            checked_company_name(db, form.company);
            checked_username(db, form.username);
            // Every company is created on "free". A free sign-up then moves to its chosen plan,
            // while a paid one stays on "free" until payment applies its plan.
            std::int64_t tenant =
                create_tenant(db, form.company, "free", free ? "enabled" : "pending");
            db.execute("UPDATE tenants SET contact_name = ?, contact_phone = ? WHERE id = ?",
                       form.contact_name, form.contact_phone, tenant);
            create_user_hashed(db, tenant, form.username, *hash, Role::admin,
                               form.company + "管理员");
            if (free)
                db.execute("UPDATE tenants SET plan = ? WHERE id = ?",
                           form.plan["code"].get<std::string>(), tenant);
            // The last argument records the order as already paid for a free plan. The provider is
            // recorded as "free" in that case and as the payment provider's name otherwise.
            Order order = create_order(db, tenant, form.plan, form.months, form.channel,
                                       free ? "free" : provider->name(), free);
            tx.commit();

            // expire_at is answered empty in both cases.
            nlohmann::json answer = {{"order", order_json(order)},
                                     {"paid", free},
                                     {"expire_at", ""},
                                     {"tenant_status", free ? "enabled" : "pending"}};
            if (free) {
                answer["pay_params"] = nlohmann::json::object();
                answer["message"] = "注册成功，免费版已开通，请使用管理员账号登录后台";
            } else {
                // The payment parameters come from the provider, which builds them from the order
                // and the public base address read earlier.
                answer["pay_params"] = provider->pay_params(order, base);
                answer["message"] = "订单已创建，请完成支付；支付成功后服务立即开通";
            }
            return Response::json(answer, 201);
        });
}

// The demo cashier's order, found by its pay token.
Order cashier_order(Request& req) {
    // Outside the demo payment setup, the cashier answers 403 before any rate counting or lookup.
    if (!demo_payments(req.app)) throw HttpError(403, "模拟支付仅在演示支付通道下可用");
    // Counted before the token is checked, so requests with wrong tokens also use up the address's
    // 30 lookups.
    limit_address(req, "cashier", kCashierLookups, std::chrono::minutes(10),
                  "支付页面访问过于频繁");
    const std::string& token = req.param("pay_token");
    // A token whose length is not 32 is not looked up at all. Both that case and an unknown token
    // answer the same 404.
    auto order = token.size() == 32 ? find_order_by_pay_token(req.app.db, token) : std::nullopt;
    if (!order) throw_not_found("订单不存在");
    return *order;
}

Response mock_pay(Request& req) {
    Order order = cashier_order(req);
    // Even under demo payments, orders made through another provider cannot be confirmed here.
    if (order.provider != "demo") throw HttpError(409, "该订单不是模拟支付订单");
    PaymentResult r = confirm_payment(req.app, order);
    nlohmann::json answer = order_json(r.order);
    // confirm_payment gives an empty expire_at string for no expiry, and it is turned into nullopt
    // before expiry_local formats it.
    answer["expire_at"] =
        expiry_local(r.expire_at.empty() ? std::nullopt : std::optional<std::string>(r.expire_at));
    answer["newly_paid"] = r.newly_paid;
    return answer;
}

// Formats fen as yuan with two decimals. For example, 12345 becomes "123.45" and 5 becomes "0.05".
std::string yuan(std::int64_t fen) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(fen / 100),
                  static_cast<long long>(fen % 100));
    return buf;
}

// The demo provider's cashier: what a code_url opens on a phone or in a browser.
Response mock_pay_page(Request& req) {
    Order order = cashier_order(req);
    // Order fields from the database are HTML-escaped before they go into the page.
    const std::string no = html_escaped(order.order_no);
    std::string html = R"(<!doctype html><html lang="zh-CN"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>模拟支付</title>
<style>body{font-family:system-ui,sans-serif;background:#f4f6fb;margin:0;padding:32px 16px}
main{max-width:360px;margin:0 auto;background:#fff;border-radius:14px;padding:24px;
box-shadow:0 8px 24px rgba(15,23,42,.08)}h1{font-size:20px;margin:0 0 12px}
p{margin:8px 0;color:#334155}.amount{font-size:28px;font-weight:700;color:#b91c1c}
button{width:100%;margin-top:16px;padding:12px;border:0;border-radius:10px;background:#4f46e5;
color:#fff;font-size:16px;cursor:pointer}button:disabled{opacity:.6}#result{font-weight:600}
</style></head><body><main><h1>模拟支付（演示环境）</h1>)";
    html += "<p>套餐：" + html_escaped(order.plan_name) + "（" + std::to_string(order.months) +
            " 个月）</p><p>订单号：<code>" + no + "</code></p><p class=\"amount\">¥" +
            yuan(order.amount) + "</p>";
    // A paid order shows only a notice with no button, so reopening the page cannot send a second
    // confirmation.
    if (order.status == "paid") {
        html += "<p id=\"result\">该订单已支付</p>";
    } else {
        html += "<button id=\"pay\" type=\"button\">确认支付</button><p id=\"result\" "
                "role=\"status\"></p><script>document.getElementById('pay').onclick="
                "async function(){this.disabled=true;const r=await fetch('/api/payments/mock/" +
                html_escaped(order.pay_token) +
                "/pay',{method:'POST'});document.getElementById('result').textContent="
                "r.ok?'支付成功，服务已开通，请回到注册页面':'支付失败，请稍后重试';};</script>";
    }
    html += "</main></body></html>";
    return Response::bytes(std::move(html), "text/html; charset=utf-8");
}

// Lists only the caller's own tenant, newest first. Numbers are collected before find_order runs
// its own query for each one.
Response company_orders(Request& req) {
    nlohmann::json items = nlohmann::json::array();
    auto st = req.app.db.query("SELECT order_no FROM payment_orders WHERE tenant_id = ?"
                               " ORDER BY id DESC",
                               req.user().tenant());
    std::vector<std::string> numbers;
    while (st.step())
        numbers.push_back(st.text(0));
    for (const auto& no : numbers)
        items.push_back(order_json(*find_order(req.app.db, no)));
    return nlohmann::json{{"items", std::move(items)}};
}

void add_routes(Router& router) {
    // Registration and both cashier routes are public. The order list needs a company
    // administrator.
    router.add_public("POST", "/register", register_company);
    router.add_public("GET", "/payments/mock/{pay_token}", mock_pay_page);
    router.add_public("POST", "/payments/mock/{pay_token}/pay", mock_pay);
    router.add("GET", "/payments/orders", kTenantAdmin, company_orders);
}

const RegisterArea register_routes{{.name = "register", .order = 60, .routes = add_routes}};

} // namespace

} // namespace yanchu
