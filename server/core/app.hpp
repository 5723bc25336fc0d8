// What every handler can reach: the database, the options the service was started with and
// the hub of live WebSocket connections. The service runs on one thread (the GLib main loop),
// so none of this needs locking.
#pragma once

#include "core/address_ranges.hpp"
#include "core/rate_limit.hpp"
#include "core/websocket.hpp"
#include "db/database.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace yanchu {

struct Options {
    std::string host = "127.0.0.1";
    int port = 8000;
    std::filesystem::path data_dir;
    std::filesystem::path web_root; // empty: no front end served
    std::string public_url;         // empty: taken from each request's Host header
    bool demo = false;
    long session_hours = 24 * 7;
    bool test_hooks = false; // the /api/test routes (see core/test_hooks.hpp); tests only
    bool allow_private_targets = false; // outbound HTTP may reach loopback and private hosts
    std::string llm_url;                // language model: OpenAI-compatible base address
    std::string llm_key;
    std::string llm_model;
    // A request must finish its headers this many seconds after the connection is ready for it
    // (so also an idle kept-alive connection closes then), and its body may pause no longer.
    int header_timeout_seconds = 20;
    int body_timeout_seconds = 30;
    // How often live sockets are checked against their sign-in session.
    int socket_check_seconds = 10;
    // Who takes payments for orders: "demo" (the simulated payment page) or "none" (paid plans
    // cannot be ordered online).
    std::string payment_provider = "demo";
    // Addresses exempt from the limits per address (load tests).
    std::vector<std::string> unlimited_addresses;
    // Reverse proxies whose X-Forwarded-For names the client (see core/client_address.hpp);
    // their own connections are not capped per address.
    AddressRanges trusted_proxies;
};

struct App {
    Options options;
    db::Database& db;
    WsHub hub;
    RateLimiter rate_limits;
    SignInLocks sign_in_locks;

    std::filesystem::path uploads_dir() const { return options.data_dir / "uploads"; }
};

} // namespace yanchu
