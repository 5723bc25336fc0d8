// Sending SMS. The service talks to providers through this interface only; the one provider
// it has is the demo outbox, which delivers nothing and keeps every message in `sms_outbox`
// (readable by administrators at GET /admin/sms/outbox) so a demo or a test can read it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

struct SmsMessage {
    std::optional<std::int64_t> tenant_id; // none for platform messages (registration)
    std::string mobile;
    std::string purpose; // verify_code, notify, ...
    std::string text;
};

class SmsProvider {
  public:
    virtual ~SmsProvider() = default;
    virtual std::string name() const = 0;
    // Answers false when the provider refused the message.
    virtual bool send(db::Database& db, const SmsMessage& message) = 0;
};

// The provider the service sends through.
SmsProvider& sms_provider();

} // namespace yanchu
