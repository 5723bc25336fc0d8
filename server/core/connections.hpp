// The service's open connections: how many each address holds at once, and a kept-alive
// connection's wait for its next request.
//
// libsoup 3.2 (Debian 12) keeps a kept-alive connection for good once it has answered on it and
// the client then goes, or the wait is cut: its next request never starts, so nothing closes the
// socket. The wait is therefore watched here, and the socket closed when the client goes or the
// header time-out passes.
#pragma once

#include "core/address_ranges.hpp"

#include <map>
#include <string>
#include <vector>

typedef struct _GSocket GSocket;

namespace yanchu {

class Connections {
  public:
    // `idle_seconds`: how long a kept-alive connection may wait for its next request. Unlimited
    // addresses and trusted proxies are not capped: a proxy's connections carry many clients.
    Connections(int max_per_address, std::vector<std::string> unlimited_addresses,
                AddressRanges trusted_proxies, int idle_seconds);
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    // A request starts on `socket`: a connection not seen before is counted against `address`,
    // its peer. False when it is one more than the address may hold; the caller ends it.
    bool admit(GSocket* socket, const std::string& address);
    // An answer went out and the connection stays open: it waits for its next request, and is
    // closed when the client goes or the wait passes `idle_seconds`.
    void await_next_request(GSocket* socket);
    // A request started on `socket`: it no longer waits.
    void request_started(GSocket* socket);
    // Open connections of one address (for tests and logs).
    int open_at(const std::string& address);

  private:
    struct Wait;
    void close_waiting(GSocket* socket);
    void prune(std::vector<GSocket*>& sockets);

    int max_per_address_;
    std::vector<std::string> unlimited_;
    AddressRanges trusted_proxies_;
    int idle_seconds_;
    // Each socket holds a reference until it is seen closed.
    std::map<std::string, std::vector<GSocket*>> by_address_;
    std::map<GSocket*, Wait*> waiting_;
    unsigned sweep_ = 0;
};

} // namespace yanchu
