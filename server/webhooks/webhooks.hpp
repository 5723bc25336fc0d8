// Webhooks of a company: callback addresses that receive a signed notice of the events of the
// Events outbox (core/events.hpp) they subscribe to.
//
// Delivery: a consumer of the outbox turns each event into one `webhook.deliver` job per
// matching active webhook (an empty event list means all events); the job POSTs the notice
// through the one outbound HTTP client (5 s time-out) and, unless a 2xx came back, fails so
// the Jobs facility retries it with back-off (30 s, 2 min, 10 min, 1 h, 6 h: six attempts).
// A retry sends the same event id, so receivers can drop duplicates (at-least-once). A webhook
// switched off or deleted meanwhile gets nothing more. Every attempt and every test push is
// logged; the newest 100 per company are kept.
//
// Notice: POST with a JSON body {"id", "event", "created_at", "data"} and the headers
//   X-Yanchu-Event       the event code
//   X-Yanchu-Event-Id    the event id (the body's `id`)
//   X-Yanchu-Timestamp   Unix seconds when this attempt was signed
//   X-Yanchu-Signature   "sha256=" + hex HMAC-SHA256(secret, timestamp + "." + body), only
//                        when the webhook has a secret
#pragma once

#include "core/events.hpp"
#include "core/outbound_http.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace yanchu {

struct App;
class JsonBody;
namespace db {
class Database;
}

inline constexpr const char* kWebhookEvents[] = {
    "session.created", "session.closed", "transfer.created", "ticket.created", "ticket.updated"};
// What the list shows for a stored secret; sent back unchanged, it keeps the secret.
inline constexpr const char* kKeptSecret = "********";
inline constexpr int kDeliveryLogSize = 100;
inline constexpr int kDeliveryTimeoutMs = 5000;

struct WebhookFields {
    std::string name;
    std::string url;
    std::string secret; // kKeptSecret: unchanged
    std::vector<std::string> events;
};

// 422 naming the field that is wrong.
WebhookFields webhook_fields(const JsonBody& body);

nlohmann::json list_webhooks(db::Database& db, std::int64_t tenant_id);
std::int64_t create_webhook(App& app, std::int64_t tenant_id, const WebhookFields& fields);
// 404 for another company's webhook.
void update_webhook(App& app, std::int64_t tenant_id, std::int64_t id, const WebhookFields& fields);
void delete_webhook(db::Database& db, std::int64_t tenant_id, std::int64_t id);
nlohmann::json delivery_log(db::Database& db, std::int64_t tenant_id);

// The signature value for a notice: "sha256=" + lower-case hex.
std::string webhook_signature(const std::string& secret, const std::string& timestamp,
                              const std::string& body);

// A notice ready to send: the request and what the log needs.
struct PreparedNotice {
    std::int64_t tenant_id = 0;
    std::int64_t webhook_id = 0;
    std::string webhook_name;
    std::string event_id;
    std::string code;
    OutboundRequest request;
};

// 404 for another company's webhook. The test push is a `test` event with a fresh id.
PreparedNotice prepare_notice(App& app, std::int64_t tenant_id, std::int64_t webhook_id,
                              const Event& event);
void log_delivery(db::Database& db, const PreparedNotice& notice, const OutboundResponse& answer,
                  int attempt);

} // namespace yanchu
