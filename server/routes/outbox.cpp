// GET /admin/outbox: what the demo providers "sent" (see core/outbox.hpp).
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

#include <charconv>

namespace yanchu {

namespace {

// Used when the query has no limit parameter. A limit above kMaxLimit is refused with an error,
// not cut down to the cap.
constexpr int kDefaultLimit = 50;
constexpr int kMaxLimit = 200;

int limit_of(const Request& req) {
    std::string text = req.query_or("limit", "");
    if (text.empty()) return kDefaultLimit;
    int value = 0;
    // from_chars reads a leading integer, and the end check rejects trailing text. For example
    // "20x" fails, and so does "+20", because from_chars does not accept a plus sign.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxLimit)
        throw_invalid("limit 应为 1 到 " + std::to_string(kMaxLimit) + " 之间的整数");
    return value;
}

// Newest first. An administrator sees the company's items; the operator every item.
Response list_outbox(Request& req) {
    const Caller& caller = req.user();
    std::string provider = req.query_or("provider", "");
    int limit = limit_of(req);
    // When the caller is an operator, the first bound flag is true and the tenant filter drops
    // out. An empty provider turns off the provider filter. For example, an administrator with no
    // parameters gets the 50 newest rows of their own tenant.
    auto st = req.app.db.query(
        "SELECT id, provider, tenant_id, channel, recipient, kind, body, created_at"
        " FROM provider_outbox WHERE (? = 1 OR tenant_id = ?) AND (? = '' OR provider = ?)"
        " ORDER BY id DESC LIMIT ?",
        caller.is_operator(), caller.tenant_id, provider, provider, limit);
    nlohmann::json items = nlohmann::json::array();
    while (st.step()) {
        // Parsing with exceptions off yields a discarded value for malformed text. That item then
        // carries an empty object, and the rest of the list is still returned.
        auto body = nlohmann::json::parse(st.text(6), nullptr, false);
        if (body.is_discarded()) body = nlohmann::json::object();
        // tenant_id may be NULL in the table, and it is answered as JSON null.
        nlohmann::json tenant = nullptr;
        if (auto t = st.optional_int64(2)) tenant = *t;
        items.push_back({{"id", st.int64(0)},
                         {"provider", st.text(1)},
                         {"tenant_id", tenant},
                         {"channel", st.text(3)},
                         {"recipient", st.text(4)},
                         {"kind", st.text(5)},
                         {"body", body},
                         {"created_at", st.text(7)}});
    }
    // total is the number of items in this answer, so it is at most the limit. It is not a count
    // of the whole table.
    return nlohmann::json{{"items", items}, {"total", items.size()}};
}

void add_routes(Router& router) {
    router.add("GET", "/admin/outbox", kAdmins, list_outbox);
}

const RegisterArea outbox_routes{
    {.name = "provider-outbox-routes", .order = 20, .routes = add_routes}};

} // namespace

} // namespace yanchu
