// The libsoup glue: one handler for every path that dispatches /api to the router, serves
// uploaded files and the built front end, adds CORS headers, and logs one line per request.
#pragma once

#include <memory>

namespace yanchu {

struct App;
class Router;

class Server {
  public:
    Server(App& app, Router& router);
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
