// The one client for everything the service calls (webhooks, the flow `api` node, the language
// model): a time-out, a response size cap, no redirect to another host, and refusal of loopback,
// private and link-local targets unless the service was started with --allow-private-targets
// (tests and the demo need loopback).
//
// The name is resolved first and every address it gives is checked; the connection goes only to
// those checked addresses, so a refused target never sees a connection attempt, and a name that
// answers differently on a second lookup gains nothing. A target that cannot be reached, refuses
// the connection or is refused by us gets one and the same text, so the answers say nothing
// about which ports are open where.
//
// Asynchronous: a call holds no thread while it waits. Call it on the service thread; `done`
// runs there once (at once when the call cannot start: a bad address, too many waiting).
// Each company has at most kOutboundCallsPerCompany calls on the wire; more wait for a place
// (at most kOutboundWaitingPerCompany), and the time-out counts from the call, waiting included.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yanchu {

inline constexpr int kOutboundCallsPerCompany = 8;
inline constexpr std::size_t kOutboundWaitingPerCompany = 1000;

struct OutboundRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int timeout_ms = 10000;
    std::size_t max_response_bytes = 1 << 20;
    std::int64_t tenant_id = 0; // whose call it is (0: the platform's own)
};

struct OutboundResponse {
    int status = 0; // 0 when no answer arrived
    std::string body;
    std::string error; // why there is no answer: time-out, unreachable target, ...
    long duration_ms = 0;
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

using OutboundDone = std::function<void(OutboundResponse)>;

void send_outbound(OutboundRequest request, OutboundDone done);

// The one text for a target we refused or could not connect to.
inline constexpr const char* kUnreachableTarget = "无法连接到目标地址，请确认该地址可从公网访问";

// Set once at start-up from the options.
void allow_private_targets(bool allow);

// Whether an IP address literal is one the client refuses (loopback, private, link-local,
// multicast, unspecified, shared or reserved); anything that is not an address counts as one.
bool is_internal_address(std::string_view ip);

} // namespace yanchu
