// Tables of the platform's business: companies' contact fields, orders and their payments,
// in-app notices, invoice requests and the public site's stored texts.
#include "db/areas.hpp"

namespace yanchu {

namespace {

// payment_orders.status: unpaid -> paid (once; `payments` holds the one payment of an order).
// invoice_requests: at most one request per order that is not cancelled; pending -> issued or
// cancelled. billing_notices.notice_key makes every reminder go out once per company.
constexpr const char* kSchemaV1 = R"sql(
ALTER TABLE tenants ADD COLUMN contact_name TEXT NOT NULL DEFAULT '';
ALTER TABLE tenants ADD COLUMN contact_phone TEXT NOT NULL DEFAULT '';
ALTER TABLE tenants ADD COLUMN remark TEXT NOT NULL DEFAULT '';
CREATE TABLE payment_orders (
    id INTEGER PRIMARY KEY,
    order_no TEXT NOT NULL UNIQUE,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    plan_code TEXT NOT NULL,
    plan_name TEXT NOT NULL,
    months INTEGER NOT NULL,
    amount INTEGER NOT NULL,
    channel TEXT NOT NULL,
    provider TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'unpaid' CHECK (status IN ('unpaid', 'paid')),
    paid_at TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX payment_orders_tenant ON payment_orders(tenant_id, id);
CREATE TABLE payments (
    id INTEGER PRIMARY KEY,
    order_id INTEGER NOT NULL UNIQUE REFERENCES payment_orders(id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    amount INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE TABLE billing_notices (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    kind TEXT NOT NULL CHECK (kind IN ('expire', 'usage', 'system')),
    notice_key TEXT NOT NULL,
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    read INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE (tenant_id, notice_key)
);
CREATE TABLE invoice_requests (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    order_id INTEGER NOT NULL REFERENCES payment_orders(id) ON DELETE CASCADE,
    title_type TEXT NOT NULL CHECK (title_type IN ('company', 'personal')),
    title_name TEXT NOT NULL,
    tax_no TEXT NOT NULL DEFAULT '',
    remark TEXT NOT NULL DEFAULT '',
    amount INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'issued', 'cancelled')),
    created_at TEXT NOT NULL,
    processed_at TEXT
);
CREATE UNIQUE INDEX invoice_requests_open_order ON invoice_requests(order_id)
    WHERE status <> 'cancelled';
CREATE INDEX invoice_requests_tenant ON invoice_requests(tenant_id, id);
CREATE TABLE site_pages (
    page_key TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    content TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";

// The demo cashier is addressed by an unguessable token, never by the order number, which is the
// creation second plus six digits. Orders from before have none and no cashier page.
constexpr const char* kSchemaV2 = R"sql(
ALTER TABLE payment_orders ADD COLUMN pay_token TEXT;
CREATE UNIQUE INDEX payment_orders_pay_token ON payment_orders(pay_token);
)sql";

const RegisterArea saas_area{{
    .name = "saas",
    .order = 15,
    .schema = {kSchemaV1, kSchemaV2},
    .seed = nullptr,
    .routes = nullptr,
}};

} // namespace

} // namespace yanchu
