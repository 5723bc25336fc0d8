// The libsoup glue: one handler for every path that dispatches /api to the router, serves
// uploaded files and the built front end, adds CORS headers, and logs one line per request.
#pragma once

#include <memory>

namespace yanchu {

struct App;
class Router;

// What one caller may hold of the service beyond the time-outs in Options.
struct EdgeLimits {
    // A request body must have arrived whole this many seconds after its headers, however
    // steadily it trickles in (long enough for a 50 MB upload at about 1.5 Mbit/s).
    int body_deadline_seconds = 300;
    // Open connections one address may hold at once (live sockets included); the options'
    // unlimited addresses are exempt. Offices behind one NAT address share it.
    int max_connections_per_address = 256;
};

class Server {
  public:
    Server(App& app, Router& router, EdgeLimits limits = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the configured host and port; answers the port actually bound (useful with port 0).
    // Throws std::runtime_error when the address cannot be bound.
    int listen();
    // Runs until SIGINT or SIGTERM.
    void run();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace yanchu
