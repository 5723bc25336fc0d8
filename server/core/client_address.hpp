// Whose request it is: the one answer every per-address decision reads (limits, sign-in locks,
// the connection cap, the /metrics allow-list, the audit trail's address).
//
// Behind a reverse proxy every connection comes from the proxy. Only when the connection's peer
// is one of the operator's --trusted-proxy ranges is X-Forwarded-For read, from the right: each
// proxy appends the address it was reached from, so the rightmost entry that is not itself a
// trusted proxy is the client. Whatever a client wrote into the header itself lies left of
// that and is never read. When every entry is a trusted proxy, the leftmost (the first hop) is
// the client. An entry on the way that is no bare address (a port, "unknown", an empty place)
// leaves the peer, as does a missing header; from any other peer the header is ignored.
#pragma once

#include "core/address_ranges.hpp"

#include <optional>
#include <string>
#include <string_view>

typedef struct _SoupServerMessage SoupServerMessage;

namespace yanchu {

// The rule itself: `forwarded_for` is the request's X-Forwarded-For (several header lines
// joined with ", "), none when it sent none.
std::string pick_client_address(std::string_view peer,
                                std::optional<std::string_view> forwarded_for,
                                const AddressRanges& trusted_proxies);

// The client of `msg`. Before its headers are read (as when a connection is first counted) it
// is the connection's peer.
std::string client_address(SoupServerMessage* msg, const AddressRanges& trusted_proxies);

} // namespace yanchu
