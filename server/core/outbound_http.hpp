// The one client for everything the service calls (webhooks, the flow `api` node, the language
// model): a time-out, a response size cap, no redirect to another host, and refusal of loopback,
// private and link-local targets after name resolution unless the service was started with
// --allow-private-targets (tests and the demo need loopback).
//
// Blocking: call it from run_off_thread() work or a job, never while a request waits on the
// service thread if that can be avoided.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yanchu {

struct OutboundRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int timeout_ms = 10000;
    std::size_t max_response_bytes = 1 << 20;
};

struct OutboundResponse {
    int status = 0; // 0 when no answer arrived
    std::string body;
    std::string error; // why there is no answer: time-out, refused target, ...
    long duration_ms = 0;
    bool ok() const { return error.empty() && status >= 200 && status < 300; }
};

OutboundResponse send_outbound(const OutboundRequest& request);

// Set once at start-up from the options.
void allow_private_targets(bool allow);

// Whether an IP address literal is one the client refuses (loopback, private, link-local,
// multicast, unspecified, shared or reserved); anything that is not an address counts as one.
bool is_internal_address(std::string_view ip);

} // namespace yanchu
