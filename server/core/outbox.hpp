// Demo providers. Every outside party (SMS, payments, messaging platforms, telephony, WeCom
// push, language model) sits behind an interface whose default is a demo provider that delivers
// nothing and keeps what it "sent" in one `provider_outbox` table. Administrators read their
// company's part at GET /admin/outbox?provider=<name>; the operator reads everything.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

struct OutboxItem {
    std::string provider;                  // sms, payments, messaging, telephony, wecom, ...
    std::optional<std::int64_t> tenant_id; // none for platform-level sends
    std::string channel;                   // e.g. wechat_mp, wecom; '' when not applicable
    std::string recipient;                 // phone, openid, user_ref, member id
    std::string kind;                      // what was sent: text, template, order, report, ...
    nlohmann::json body;
};

// Answers the outbox row id.
std::int64_t put_in_outbox(db::Database& db, const OutboxItem& item);

} // namespace yanchu
