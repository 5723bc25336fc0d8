// Sending SMS. The service talks to providers through this interface only; the one provider
// it has is the demo outbox, which delivers nothing and keeps every message in `sms_outbox`
// (readable by administrators at GET /admin/sms/outbox) so a demo or a test can read it.
// A provider also reports the company's account there and the templates it has approved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace yanchu {

namespace db {
class Database;
}

struct SmsMessage {
    std::optional<std::int64_t> tenant_id; // none for platform messages (registration)
    std::string mobile;
    std::string purpose; // verify_code, notify, ...
    std::string text;
    std::string template_code; // the approved template the text was made from, if any
};

// The company's account at the provider.
struct SmsAccount {
    double balance = 0;               // yuan
    std::int64_t available_count = 0; // messages left
    std::int64_t daily_quota = 0;
    std::string last_send_at; // local date-time of the last message, "" if none
};

struct SmsTemplate {
    std::string code; // the provider's template code, unique
    std::string name;
    std::string type;    // verification, notification, marketing
    std::string content; // with ${key} placeholders
    std::vector<std::pair<std::string, std::string>> variables; // key, name
};

class SmsProvider {
  public:
    virtual ~SmsProvider() = default;
    virtual std::string name() const = 0;
    // Answers false when the provider refused the message.
    virtual bool send(db::Database& db, const SmsMessage& message) = 0;
    virtual SmsAccount account(db::Database& db, std::int64_t tenant_id) = 0;
    // The templates the provider has approved for the company.
    virtual std::vector<SmsTemplate> approved_templates(db::Database& db,
                                                        std::int64_t tenant_id) = 0;
};

// The provider the service sends through.
SmsProvider& sms_provider();

} // namespace yanchu
