/*
 * Keeps a company's webhooks: it checks and stores their settings, turns outbox events into
 * delivery jobs, and sends and logs each delivery. enqueue_deliveries runs as an event consumer
 * and queues one job per active webhook whose stored event list is empty or names the event.
 * deliver runs as a waiting job kind: it checks again that the webhook is still active, builds the
 * request with prepare_notice and sends it without blocking. In the answer callback, log_delivery
 * records the attempt before finish reports success (an empty string) or an error. Secrets are
 * sealed when stored and are opened only inside prepare_notice to sign a notice.
 */
#include "webhooks/webhooks.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/jobs.hpp"
#include "core/json_body.hpp"
#include "core/operations.hpp"
#include "core/sealed_secrets.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <memory>
#include <sodium.h>

namespace yanchu {

namespace {

// Name and secret limits count UTF-8 characters through utf8_length, while the URL limit below
// compares byte size.
constexpr std::size_t kMaxNameChars = 50;
constexpr std::size_t kMaxUrlChars = 500;
constexpr std::size_t kMaxSecretChars = 200;
// Both the logged answer body and the logged error are cut to this many bytes with cut_utf8.
constexpr std::size_t kLoggedResponseBytes = 500;
// Passed as the request's max_response_bytes, so the outbound client is asked to read at most 64
// KiB of any answer.
constexpr std::size_t kMaxResponseBytes = 64 * 1024;
// Given to the job kind registration below as its attempt limit.
constexpr int kMaxAttempts = 6;
constexpr const char* kDeliverKind = "webhook.deliver";

// A linear scan over the codes in kWebhookEvents; a code not in the list, such as "test", is never
// delivered by enqueue_deliveries.
bool is_event_code(const std::string& code) {
    return std::any_of(std::begin(kWebhookEvents), std::end(kWebhookEvents),
                       [&](const char* c) { return code == c; });
}

// rfind starting at position 0 can only match at index 0, so this tests the prefix without
// searching the rest of the string.
bool has_prefix(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Requires a row matching both id and tenant, so another company's id gets the same not-found
// error as a missing one.
void owned(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    auto st = db.query("SELECT 1 FROM webhooks WHERE id = ? AND tenant_id = ?", id, tenant_id);
    if (!st.step()) throw_not_found("回调不存在或已被删除");
}

// Parses without exceptions, so malformed text or a non-array gives an empty list, and non-string
// entries are skipped. enqueue_deliveries reads an empty result as every event.
std::vector<std::string> stored_events(const std::string& text) {
    nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> out;
    if (list.is_array())
        for (const auto& e : list)
            if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
}

// Hands each new event to the jobs, one per matching active webhook of its company.
void enqueue_deliveries(App& app, const Event& event) {
    if (!is_event_code(event.code)) return;
    auto st = app.db.query("SELECT id, events FROM webhooks WHERE tenant_id = ? AND active = 1",
                           event.tenant_id);
    std::vector<std::int64_t> targets;
    while (st.step()) {
        std::vector<std::string> events = stored_events(st.text(1));
        // For example, a webhook stored with ["ticket.created"] gets ticket.created but not
        // session.closed, while one stored with [] gets both.
        if (events.empty() || std::find(events.begin(), events.end(), event.code) != events.end())
            targets.push_back(st.int64(0));
    }
    // The notice is built once, and each job's payload carries a full copy, so every attempt
    // rebuilds the same event id and data.
    nlohmann::json notice = {{"id", event.id},
                             {"event", event.code},
                             {"created_at", event.created_at},
                             {"data", event.data}};
    // The last argument joins webhook id and event id, for example "7:" followed by the event id,
    // so each job is tied to one webhook and one event.
    for (std::int64_t id : targets)
        enqueue_job(app.db, kDeliverKind,
                    {{"tenant_id", event.tenant_id}, {"webhook_id", id}, {"notice", notice}}, 0,
                    std::to_string(id) + ":" + event.id);
}

// The call waits on the customer's server (up to its time-out) without holding the service
// thread or a worker, so a slow receiver holds up only its own delivery.
void deliver(App& app, const Job& job, JobFinish finish) {
    // Missing ids default to 0, which matches no row, so such a job ends at the check below.
    const nlohmann::json& n = job.payload["notice"];
    std::int64_t tenant = job.payload.value("tenant_id", std::int64_t{0});
    std::int64_t id = job.payload.value("webhook_id", std::int64_t{0});
    auto st =
        app.db.query("SELECT active FROM webhooks WHERE id = ? AND tenant_id = ?", id, tenant);
    // finish("") is the same value the callback passes on success, so a webhook deleted or
    // switched off ends its job without further retries.
    if (!st.step() || st.int64(0) == 0) return finish(""); // deleted or switched off since
    // Rebuilds the event from the job's stored notice; seq is not kept in the payload and is set
    // to 0.
    Event event{.seq = 0,
                .id = n.value("id", ""),
                .tenant_id = tenant,
                .code = n.value("event", ""),
                .created_at = n.value("created_at", ""),
                .data = n.value("data", nlohmann::json::object())};
    // Name, url and secret are read again on each attempt, so an edit between retries changes the
    // target and key. The shared_ptr keeps the notice alive until the callback runs after this
    // function has returned. If the row vanished after the check above, prepare_notice throws not
    // found.
    auto notice = std::make_shared<PreparedNotice>(prepare_notice(app, tenant, id, event));
    // The callback captures only copies and the shared notice, not the job itself.
    const int attempt = job.attempt;
    send_outbound(notice->request, [&app, notice, attempt, finish](OutboundResponse answer) {
        std::string error;
        try {
            // Every answer is logged, whether success or failure; if logging throws, the exception
            // text becomes the job's error, so the attempt counts as failed.
            log_delivery(app.db, *notice, answer, attempt);
        } catch (const std::exception& e) {
            error = e.what();
        }
        // A non-2xx answer with no transport error is reported by its status, for example "HTTP
        // 503".
        if (error.empty() && !answer.ok())
            error = answer.error.empty() ? "HTTP " + std::to_string(answer.status) : answer.error;
        // Counted per attempt, so one event retried three times adds three counts.
        operations::count_webhook_delivery(error.empty() ? "delivered" : "failed");
        finish(error);
    });
}

const RegisterEventConsumer consumer{"webhooks", enqueue_deliveries};
const RegisterWaitingJobKind deliver_kind{kDeliverKind, deliver, kMaxAttempts};

} // namespace

// Checks run in this order: name, url, secret, events, and the first failure throws. The secret is
// not trimmed, and kKeptSecret passes through unchanged.
WebhookFields webhook_fields(const JsonBody& body) {
    WebhookFields f;
    f.name = trimmed(body.string("name", "名称"));
    if (f.name.empty()) throw_invalid("请填写名称");
    if (utf8_length(f.name) > kMaxNameChars) throw_invalid("名称不能超过 50 个字");
    f.url = trimmed(body.string("url", "回调地址"));
    if (f.url.empty()) throw_invalid("请填写回调地址");
    if (!has_prefix(f.url, "http://") && !has_prefix(f.url, "https://"))
        throw_invalid("回调地址必须以 http:// 或 https:// 开头");
    if (f.url.size() > kMaxUrlChars) throw_invalid("回调地址不能超过 500 个字符");
    if (f.url.find_first_of(" \t\r\n") != std::string::npos) throw_invalid("回调地址不能含有空格");
    f.secret = body.string_or("secret", "");
    if (utf8_length(f.secret) > kMaxSecretChars) throw_invalid("签名密钥不能超过 200 个字符");
    // Without "events", the list stays empty, which means every event. Repeated codes are kept
    // once in first-seen order: ["ticket.created","ticket.created"] becomes one entry.
    if (body.has("events")) {
        const nlohmann::json& list = body.raw()["events"];
        if (!list.is_array()) throw_invalid("订阅事件必须是事件编码的列表");
        for (const auto& e : list) {
            if (!e.is_string() || !is_event_code(e.get<std::string>()))
                throw_invalid("不认识的事件：" +
                              cut_chars(e.is_string() ? e.get<std::string>() : e.dump(), 60));
            if (std::find(f.events.begin(), f.events.end(), e.get<std::string>()) == f.events.end())
                f.events.push_back(e.get<std::string>());
        }
    }
    return f;
}

nlohmann::json list_webhooks(db::Database& db, std::int64_t tenant_id) {
    nlohmann::json items = nlohmann::json::array();
    // The query selects only whether the secret column is non-empty, as 1 or 0; the list shows
    // kKeptSecret in place of the stored value.
    auto st = db.query("SELECT id, name, url, secret <> '', events, active, created_at"
                       " FROM webhooks WHERE tenant_id = ? ORDER BY id",
                       tenant_id);
    while (st.step())
        items.push_back({{"id", st.int64(0)},
                         {"name", st.text(1)},
                         {"url", st.text(2)},
                         {"secret", st.int64(3) != 0 ? kKeptSecret : ""},
                         {"has_secret", st.int64(3) != 0},
                         {"events", stored_events(st.text(4))},
                         {"active", st.int64(5) != 0},
                         {"created_at", st.text(6)}});
    return items;
}

std::int64_t create_webhook(App& app, std::int64_t tenant_id, const WebhookFields& f) {
    // On create there is no stored secret to keep, so the placeholder is stored as "".
    std::string secret = f.secret == kKeptSecret ? "" : f.secret;
    app.db.execute("INSERT INTO webhooks(tenant_id, name, url, secret, events, created_at)"
                   " VALUES(?, ?, ?, ?, ?, ?)",
                   tenant_id, f.name, f.url, seal_secret(app.options.data_dir, secret),
                   nlohmann::json(f.events).dump(), iso_local_now());
    return app.db.last_insert_id();
}

void update_webhook(App& app, std::int64_t tenant_id, std::int64_t id, const WebhookFields& f) {
    owned(app.db, tenant_id, id);
    // The placeholder leaves the secret column as it is; any other value, including "", is sealed
    // and replaces it. Neither branch changes the active column.
    if (f.secret == kKeptSecret) {
        app.db.execute("UPDATE webhooks SET name = ?, url = ?, events = ? WHERE id = ? AND"
                       " tenant_id = ?",
                       f.name, f.url, nlohmann::json(f.events).dump(), id, tenant_id);
        return;
    }
    app.db.execute("UPDATE webhooks SET name = ?, url = ?, secret = ?, events = ? WHERE id = ?"
                   " AND tenant_id = ?",
                   f.name, f.url, seal_secret(app.options.data_dir, f.secret),
                   nlohmann::json(f.events).dump(), id, tenant_id);
}

// The ownership check comes first, so a missing or foreign id throws instead of silently deleting
// nothing. Rows in webhook_deliveries stay.
void delete_webhook(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    owned(db, tenant_id, id);
    db.execute("DELETE FROM webhooks WHERE id = ? AND tenant_id = ?", id, tenant_id);
}

nlohmann::json delivery_log(db::Database& db, std::int64_t tenant_id) {
    nlohmann::json items = nlohmann::json::array();
    auto st = db.query("SELECT id, created_at, webhook_id, webhook_name, url, event, event_id,"
                       " status_code, duration_ms, error, response, attempt"
                       " FROM webhook_deliveries WHERE tenant_id = ? ORDER BY id DESC LIMIT ?",
                       tenant_id, kDeliveryLogSize);
    while (st.step()) {
        // A status of 0 (no HTTP answer) is shown as null.
        nlohmann::json status = st.int64(7) > 0 ? nlohmann::json(st.int64(7)) : nlohmann::json();
        items.push_back({{"id", st.int64(0)},
                         {"created_at", st.text(1)},
                         {"webhook_id", st.int64(2)},
                         {"webhook_name", st.text(3)},
                         {"url", st.text(4)},
                         {"event", st.text(5)},
                         {"event_id", st.text(6)},
                         {"status_code", status},
                         {"duration_ms", st.int64(8)},
                         {"error", st.text(9)},
                         {"response", st.text(10).empty() ? st.text(9) : st.text(10)},
                         {"attempt", st.int64(11)}});
    }
    return items;
}

// The MAC covers timestamp, ".", then the exact body bytes; for timestamp "123" the signed text is
// "123." followed by the JSON. The 32-byte MAC becomes 64 hex characters, plus the terminating NUL
// that sodium_bin2hex writes.
std::string webhook_signature(const std::string& secret, const std::string& timestamp,
                              const std::string& body) {
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()),
                                secret.size());
    std::string signed_text = timestamp + "." + body;
    crypto_auth_hmacsha256_update(
        &state, reinterpret_cast<const unsigned char*>(signed_text.data()), signed_text.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    char hex[sizeof mac * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return std::string("sha256=") + hex;
}

PreparedNotice prepare_notice(App& app, std::int64_t tenant_id, std::int64_t webhook_id,
                              const Event& event) {
    auto st = app.db.query("SELECT name, url, secret FROM webhooks WHERE id = ? AND tenant_id = ?",
                           webhook_id, tenant_id);
    if (!st.step()) throw_not_found("回调不存在或已被删除");
    PreparedNotice n;
    n.tenant_id = tenant_id;
    n.webhook_id = webhook_id;
    n.webhook_name = st.text(0);
    n.event_id = event.id;
    n.code = event.code;
    // If the secret cannot be opened, it is treated as absent, and the notice goes out unsigned.
    std::string secret = open_secret(app.options.data_dir, st.text(2)).value_or("");
    // nlohmann::json objects keep their keys sorted, so the dumped body lists created_at, data,
    // event, id. The signature covers exactly these bytes.
    std::string body = nlohmann::json{
        {"id", event.id},
        {"event", event.code},
        {"created_at", event.created_at},
        {"data",
         event.data}}.dump();
    // A fresh timestamp is used for each prepared notice, so each retry carries a new timestamp
    // and signature.
    std::string timestamp = std::to_string(now_unix());
    n.request.method = "POST";
    n.request.url = st.text(1);
    n.request.timeout_ms = kDeliveryTimeoutMs;
    n.request.max_response_bytes = kMaxResponseBytes;
    n.request.tenant_id = tenant_id;
    n.request.headers = {{"Content-Type", "application/json"},
                         {"User-Agent", "Yanchu-Webhook/1.0"},
                         {"X-Yanchu-Event", event.code},
                         {"X-Yanchu-Event-Id", event.id},
                         {"X-Yanchu-Timestamp", timestamp}};
    if (!secret.empty())
        n.request.headers.emplace_back("X-Yanchu-Signature",
                                       webhook_signature(secret, timestamp, body));
    n.request.body = std::move(body);
    return n;
}

void log_delivery(db::Database& db, const PreparedNotice& n, const OutboundResponse& answer,
                  int attempt) {
    // Insert and trim run in one transaction, so the log never keeps a new row without the trim,
    // or the trim without the row.
    db::Transaction tx(db);
    db.execute("INSERT INTO webhook_deliveries(tenant_id, webhook_id, webhook_name, url, event,"
               " event_id, status_code, duration_ms, error, response, attempt, created_at)"
               " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               n.tenant_id, n.webhook_id, n.webhook_name, n.request.url, n.code, n.event_id,
               answer.status, static_cast<std::int64_t>(answer.duration_ms),
               cut_utf8(answer.error, kLoggedResponseBytes),
               cut_utf8(valid_utf8(answer.body), kLoggedResponseBytes), attempt, iso_local_now());
    // The subquery finds the id of the 101st newest row (OFFSET 100), and everything at or below
    // it is deleted. With ids 1..105 it finds 5 and keeps 6..105. With 100 rows or fewer it finds
    // nothing, and the comparison with NULL deletes nothing.
    db.execute("DELETE FROM webhook_deliveries WHERE tenant_id = ? AND id <= (SELECT id FROM"
               " webhook_deliveries WHERE tenant_id = ? ORDER BY id DESC LIMIT 1 OFFSET ?)",
               n.tenant_id, n.tenant_id, kDeliveryLogSize);
    tx.commit();
}

} // namespace yanchu
