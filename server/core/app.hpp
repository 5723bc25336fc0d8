// What every handler can reach: the database, the options the service was started with and
// the hub of live WebSocket connections. The service runs on one thread (the GLib main loop),
// so none of this needs locking.
#pragma once

#include "core/websocket.hpp"
#include "db/database.hpp"

#include <filesystem>
#include <string>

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
};

struct App {
    Options options;
    db::Database& db;
    WsHub hub;

    std::filesystem::path uploads_dir() const { return options.data_dir / "uploads"; }
};

} // namespace yanchu
