// Orders and the payments provider. An order is created unpaid for a paid plan (or paid at once
// for a free one); a provider turns it into what the buyer's page needs to pay (`pay_params`),
// and its confirmation marks the order paid, once, applying the plan for the months bought.
//
// The demo provider takes no money: its `code_url` leads to a small simulated payment page
// served by this service (GET /payments/mock/{pay_token}), whose button confirms through
// POST /payments/mock/{pay_token}/pay. The token is the order's random 128-bit cashier key, so
// only the buyer who was handed the link can open or confirm it. That route works only while
// the demo provider is the one in use (--payment-provider demo, the default).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {

struct App;
namespace db {
class Database;
}

struct Order {
    std::int64_t id = 0;
    std::string order_no;
    std::int64_t tenant_id = 0;
    std::string plan_code;
    std::string plan_name;
    std::int64_t months = 1;
    std::int64_t amount = 0; // fen
    std::string channel;
    std::string provider;
    std::string status; // unpaid, paid
    std::string paid_at;
    std::string created_at;
    std::string pay_token; // addresses the order's cashier page
};

class PaymentProvider {
  public:
    virtual ~PaymentProvider() = default;
    virtual std::string name() const = 0;
    // What the buyer's page shows to pay: `mode` for the channel and its address (`code_url`,
    // `alipay_url` or `gateway_url`).
    virtual nlohmann::json pay_params(const Order& order, const std::string& public_base) const = 0;
};

// The provider the service runs with; nothing when online payment is off.
const PaymentProvider* payment_provider(const App& app);
bool demo_payments(const App& app);

bool is_payment_channel(const std::string& channel);

// The price of `months` of a plan: whole years at the yearly price when the plan has one, the
// rest at the monthly price.
std::int64_t order_amount(const nlohmann::json& plan, std::int64_t months);

// Inserts the order (inside the caller's transaction) and answers it.
Order create_order(db::Database& db, std::int64_t tenant_id, const nlohmann::json& plan,
                   std::int64_t months, const std::string& channel, const std::string& provider,
                   bool paid);

std::optional<Order> find_order(db::Database& db, const std::string& order_no);
std::optional<Order> find_order_by_pay_token(db::Database& db, const std::string& pay_token);
nlohmann::json order_json(const Order& order);

struct PaymentResult {
    Order order;
    std::string expire_at; // the company's stored expiry after the payment
    bool newly_paid = false;
};

// Marks the order paid and records its payment, applies the plan for its months and enables a
// company that waited for it. A paid order changes nothing and answers as it stands.
PaymentResult confirm_payment(App& app, const Order& order);

} // namespace yanchu
