#include "db/database.hpp"
#include "sms/provider.hpp"

namespace yanchu {

namespace {

class OutboxProvider final : public SmsProvider {
  public:
    std::string name() const override { return "demo-outbox"; }
    bool send(db::Database& db, const SmsMessage& m) override {
        db.execute("INSERT INTO sms_outbox(tenant_id, mobile, purpose, text, provider)"
                   " VALUES(?, ?, ?, ?, ?)",
                   m.tenant_id, m.mobile, m.purpose, m.text, name());
        return true;
    }
};

} // namespace

SmsProvider& sms_provider() {
    static OutboxProvider provider;
    return provider;
}

} // namespace yanchu
