// The telephone gateway behind one interface. The service has the simulated gateway `mock`: it
// connects nothing, answers inbound calls at once, and keeps every outbound dial in the provider
// outbox (core/outbox.hpp, provider "telephony") so a demo or a test can see it. A carrier's
// gateway would drive the same call flow (voice/call_flow.hpp) from its callbacks.
#pragma once

#include <cstdint>
#include <string>

namespace yanchu {

struct App;

class TelephonyGateway {
  public:
    virtual ~TelephonyGateway() = default;
    virtual std::string name() const = 0;
    // Whether calls and customer speech may be simulated through /voice/mock/*.
    virtual bool simulated() const = 0;
    virtual void dial(App& app, std::int64_t tenant_id, std::int64_t call_id,
                      const std::string& phone) = 0;
    virtual void hang_up(App& app, std::int64_t tenant_id, std::int64_t call_id) = 0;
};

TelephonyGateway& telephony_gateway();

} // namespace yanchu
