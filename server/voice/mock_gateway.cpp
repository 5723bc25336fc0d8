/*
 * Provides the only gateway, a mock that places no real calls. Dialing and hanging up each record
 * an outbox item for provider telephony on channel mock, carrying the call id.
 */
#include "core/app.hpp"
#include "core/outbox.hpp"
#include "voice/gateway.hpp"

namespace yanchu {

namespace {

class MockGateway final : public TelephonyGateway {
  public:
    std::string name() const override { return "mock"; }
    bool simulated() const override { return true; }
    void dial(App& app, std::int64_t tenant_id, std::int64_t call_id,
              const std::string& phone) override {
        // The dialed number is stored as the recipient; the hang-up item has no recipient.
        put_in_outbox(app.db, OutboxItem{.provider = "telephony",
                                         .tenant_id = tenant_id,
                                         .channel = "mock",
                                         .recipient = phone,
                                         .kind = "dial",
                                         .body = {{"call_id", call_id}}});
    }
    void hang_up(App& app, std::int64_t tenant_id, std::int64_t call_id) override {
        put_in_outbox(app.db, OutboxItem{.provider = "telephony",
                                         .tenant_id = tenant_id,
                                         .channel = "mock",
                                         .recipient = "",
                                         .kind = "hang_up",
                                         .body = {{"call_id", call_id}}});
    }
};

} // namespace

TelephonyGateway& telephony_gateway() {
    // A function-local static, built on the first call and shared by every caller afterwards.
    static MockGateway gateway;
    return gateway;
}

} // namespace yanchu
