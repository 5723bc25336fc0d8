// The open interface over orders: another system of the company looks one of the company's
// orders with the service (plan purchases and renewals) up by its number.
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "openplatform/interfaces.hpp"
#include "saas/payments.hpp"

namespace yanchu {

namespace {

nlohmann::json query_order(OpenCall& call) {
    std::string order_no = trimmed(call.body.string("order_no", "订单号"));
    auto order = find_order(call.app.db, order_no);
    // Another company's order is answered like a missing one.
    if (order_no.empty() || !order || order->tenant_id != call.tenant_id)
        throw_not_found("订单不存在");
    return order_json(*order);
}

const RegisterOpenInterface orders{{
    .path = "orders/query",
    .summary = "按订单号查询订单",
    .description = "查询企业在本服务的订单（套餐购买与续费）；其他企业的订单号与不存在的订单号一样返回 "
                   "404。",
    .request = {{"type", "object"},
                {"required", {"order_no"}},
                {"properties", {{"order_no", {{"type", "string"}}}}}},
    .response = {{"type", "object"},
                 {"properties",
                  {{"order_no", {{"type", "string"}}},
                   {"plan_code", {{"type", "string"}}},
                   {"plan_name", {{"type", "string"}}},
                   {"months", {{"type", "integer"}}},
                   {"amount", {{"type", "integer"}, {"description", "金额，单位：分"}}},
                   {"channel", {{"type", "string"}}},
                   {"status", {{"type", "string"}, {"enum", {"unpaid", "paid"}}}},
                   {"paid", {{"type", "boolean"}}},
                   {"paid_at", {{"type", "string"}}},
                   {"created_at", {{"type", "string"}}}}}},
    .handler = query_order,
}};

} // namespace

} // namespace yanchu
