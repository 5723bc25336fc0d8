/*
 * Creates, prices, finds and confirms plan orders in payment_orders, and chooses the payment
 * provider. Reads share kOrderColumns and order_from, so the select list and column indices move
 * together. create_order inserts a row and reads it back through find_order. confirm_payment, in
 * one transaction, switches an unpaid order to paid, records the payment, extends the company
 * through apply_paid_plan and enables a pending company, then answers the stored state.
 */
#include "saas/payments.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/random_id.hpp"
#include "db/database.hpp"
#include "saas/companies.hpp"

#include <sodium.h>

namespace yanchu {

namespace {

class DemoPaymentProvider : public PaymentProvider {
  public:
    std::string name() const override { return "demo"; }
    nlohmann::json pay_params(const Order& order, const std::string& base) const override {
        // Every channel points at the same simulated page; only the mode and the field name
        // change.
        const std::string page = base + "/api/payments/mock/" + order.pay_token;
        if (order.channel == "wxpay") return {{"mode", "wxpay_native"}, {"code_url", page}};
        if (order.channel == "alipay") return {{"mode", "alipay_app"}, {"alipay_url", page}};
        if (order.channel == "huifu") return {{"mode", "huifu_wap"}, {"gateway_url", page}};
        // Any other channel, "mock" included, falls back to the mock mode.
        return {{"mode", "mock"}, {"code_url", page}};
    }
};

// Indices follow the column order of kOrderColumns; changing one means changing the other.
Order order_from(db::Statement& st) {
    Order o;
    o.id = st.int64(0);
    o.order_no = st.text(1);
    o.tenant_id = st.int64(2);
    o.plan_code = st.text(3);
    o.plan_name = st.text(4);
    o.months = st.int64(5);
    o.amount = st.int64(6);
    o.channel = st.text(7);
    o.provider = st.text(8);
    o.status = st.text(9);
    // NULL paid_at or pay_token becomes "", so unpaid orders serialise as empty text.
    o.paid_at = st.optional_text(10).value_or("");
    o.created_at = st.text(11);
    o.pay_token = st.optional_text(12).value_or("");
    return o;
}

constexpr const char* kOrderColumns =
    "SELECT id, order_no, tenant_id, plan_code, plan_name, months, amount, channel, provider,"
    " status, paid_at, created_at, pay_token FROM payment_orders";

// "YC" + local date and time to the second + six random digits.
std::string new_order_no() {
    std::time_t now = now_unix();
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[16];
    // Fourteen digits plus the NUL fit the 16-byte buffer.
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    char digits[8];
    // Zero-padded to six digits, e.g. 42 becomes "000042"; eight bytes hold them with the NUL.
    std::snprintf(digits, sizeof digits, "%06u", randombytes_uniform(1000000));
    return std::string("YC") + stamp + digits;
}

} // namespace

const PaymentProvider* payment_provider(const App& app) {
    // One static instance, so the returned pointer stays valid for the whole run.
    static const DemoPaymentProvider demo;
    // Any other option value answers nullptr, meaning no online payment.
    if (app.options.payment_provider == "demo") return &demo;
    return nullptr;
}

bool demo_payments(const App& app) {
    const PaymentProvider* p = payment_provider(app);
    return p && p->name() == "demo";
}

bool is_payment_channel(const std::string& channel) {
    return channel == "mock" || channel == "wxpay" || channel == "alipay" || channel == "huifu";
}

// With 100 a month and 1000 a year, 14 months cost 1 × 1000 + 2 × 100 = 1200; a yearly price of
// zero or less prices every month at the monthly rate.
std::int64_t order_amount(const nlohmann::json& plan, std::int64_t months) {
    std::int64_t monthly = plan.value("price_monthly", std::int64_t{0});
    std::int64_t yearly = plan.value("price_yearly", std::int64_t{0});
    if (yearly <= 0) return monthly * months;
    return (months / 12) * yearly + (months % 12) * monthly;
}

Order create_order(db::Database& db, std::int64_t tenant_id, const nlohmann::json& plan,
                   std::int64_t months, const std::string& channel, const std::string& provider,
                   bool paid) {
    // One timestamp serves as both created_at and, for a paid order, paid_at.
    std::string now = iso_local_now();
    std::string order_no = new_order_no();
    db.execute("INSERT INTO payment_orders(order_no, tenant_id, plan_code, plan_name, months,"
               " amount, channel, provider, status, paid_at, created_at, pay_token)"
               " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               order_no, tenant_id, plan["code"].get<std::string>(),
               plan["name"].get<std::string>(), months, order_amount(plan, months), channel,
               provider, paid ? "paid" : "unpaid",
               paid ? std::optional<std::string>(now) : std::nullopt, now, random_hex_id());
    // The row was just inserted through the same connection, so the lookup finds it.
    return *find_order(db, order_no);
}

std::optional<Order> find_order(db::Database& db, const std::string& order_no) {
    auto st = db.query(std::string(kOrderColumns) + " WHERE order_no = ?", order_no);
    if (!st.step()) return std::nullopt;
    return order_from(st);
}

std::optional<Order> find_order_by_pay_token(db::Database& db, const std::string& pay_token) {
    auto st = db.query(std::string(kOrderColumns) + " WHERE pay_token = ?", pay_token);
    if (!st.step()) return std::nullopt;
    return order_from(st);
}

nlohmann::json order_json(const Order& o) {
    return {{"order_no", o.order_no},    {"plan_code", o.plan_code},   {"plan_name", o.plan_name},
            {"months", o.months},        {"amount", o.amount},         {"channel", o.channel},
            {"status", o.status},        {"paid", o.status == "paid"}, {"paid_at", o.paid_at},
            {"created_at", o.created_at}};
}

PaymentResult confirm_payment(App& app, const Order& order) {
    db::Database& db = app.db;
    db::Transaction tx(db);
    PaymentResult result;
    // The status test in the UPDATE makes a repeated or concurrent confirmation change nothing.
    std::string now = iso_local_now();
    // Only the first confirmation changes a row and answers 1; later ones answer 0 and skip the
    // payment record and plan change.
    if (db.execute("UPDATE payment_orders SET status = 'paid', paid_at = ?"
                   " WHERE id = ? AND status = 'unpaid'",
                   now, order.id) == 1) {
        db.execute(
            "INSERT INTO payments(order_id, provider, amount, created_at) VALUES(?, ?, ?, ?)",
            order.id, order.provider, order.amount, now);
        // The plan extension runs in the same transaction as the status change, so neither commits
        // without the other.
        apply_paid_plan(db, order.tenant_id, order.plan_code, order.months);
        db.execute("UPDATE tenants SET status = 'enabled' WHERE id = ? AND status = 'pending'",
                   order.tenant_id);
        result.newly_paid = true;
    }
    // Read even when the order was already paid, so a repeated confirmation still reports the
    // current expiry.
    auto st = db.query("SELECT expire_at FROM tenants WHERE id = ?", order.tenant_id);
    if (st.step()) result.expire_at = st.optional_text(0).value_or("");
    // Re-read so status and paid_at reflect the update rather than the caller's copy.
    result.order = *find_order(db, order.order_no);
    tx.commit();
    return result;
}

} // namespace yanchu
