// yanchu-server: the reference backend of 砚川云智能客服.
#include "core/app.hpp"
#include "core/events.hpp"
#include "core/jobs.hpp"
#include "core/language_model.hpp"
#include "core/live_relay.hpp"
#include "core/operations.hpp"
#include "core/outbound_http.hpp"
#include "core/router.hpp"
#include "core/server.hpp"
#include "core/test_hooks.hpp"
#include "db/areas.hpp"
#include "db/checkpoint.hpp"
#include "db/copy_from_sqlite.hpp"
#include "db/database.hpp"
#include "saas/operator_account.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gio/gio.h>
#include <iostream>
#include <optional>
#include <sodium.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

// Printed through printf with the default data dir in place of %s, so any other percent sign added
// to this text must be written as %%.
constexpr const char* kUsage = R"(Usage: yanchu-server [options]

  --host ADDRESS       address to listen on (default 127.0.0.1)
  --port N             port to listen on (default 8000; 0 picks a free port)
  --data-dir DIR       database and uploaded files (default: %s)
  --database URL       where the data lives: sqlite:PATH (default: yanchu.db in the data
                       dir) or postgresql://USER@HOST:PORT/NAME for several instances on one
                       database server (the password, if any, from PGPASSWORD or ~/.pgpass)
  --web-root DIR       serve a built front end at / (routes fall back to /index.html)
  --public-url URL     scheme://host[:port] used in absolute file URLs
                       (default: taken from each request's Host header)
  --session-hours N    lifetime of a sign-in session (default 168)
  --header-timeout N   seconds a connection may take to send a request's headers, idle
                       keep-alive time included (default 20)
  --body-timeout N     seconds a request body may pause (default 30)
  --body-deadline N    seconds a request body may take in all, counted from its headers
                       (default 300)
  --max-connections-per-address N
                       open connections one address may hold at once (default 256;
                       --unlimited-address and --trusted-proxy addresses are exempt)
  --socket-check N     seconds between checks of live sockets against their sign-in
                       session (default 10)
  --unlimited-address ADDRESS
                       no limits per address for ADDRESS (load tests); may be given more
                       than once
  --trusted-proxy RANGE
                       address or CIDR range of a reverse proxy in front of the service
                       (default none); may be given more than once. A request from it counts
                       as its client's: the rightmost X-Forwarded-For entry that is not a
                       trusted proxy itself, for limits per address, sign-in locks,
                       --metrics-allow and the audit trail. Other peers' X-Forwarded-For is
                       ignored. nginx must append the client:
                         proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
                       A trusted proxy's own connections are exempt from
                       --max-connections-per-address, as they carry many clients.
  --log-format text|json
                       request log lines as text (default) or as JSON objects (time, level,
                       request_id, method, route, status, duration_ms, company_id)
  --metrics-allow RANGE
                       address or CIDR range of clients that may read GET /metrics (default
                       127.0.0.0/8 and ::1); may be given more than once
  --demo               seed the demo company and accounts into an empty database
  --migrate-from sqlite:PATH
                       copy every table of that SQLite database, and the files of its data
                       dir, into the empty PostgreSQL database of --database, compare the row
                       counts, and exit; the service must not be running on either
  --add-operator NAME  add a platform operator account, its password read from the first
                       line of standard input (so it stays out of the process list), and
                       exit; for a service set up without --demo. Stop the service first.
  --allow-private-targets
                       let the service's outgoing calls (webhooks, flow api nodes, language
                       model) reach loopback and private addresses (tests and local demos)
  --llm-url URL        OpenAI-compatible language model, e.g. http://127.0.0.1:9000/v1
  --llm-model NAME     model name sent with every request (both needed to switch it on)
  --llm-key KEY        API key; prefer the YANCHU_LLM_KEY environment variable, which other
                       users cannot read in the process list
  --payment-provider demo|none
                       who takes payments for paid plans (default demo: a simulated
                       payment page served here; none: paid plans cannot be ordered)
  --test-hooks         add the routes tests use to pin the clock and run due jobs at once
                       (POST /api/test/clock, POST /api/test/jobs/run-due); never in production
  --help               show this help

Prints "listening on http://HOST:PORT" on standard output once it accepts requests and logs
one line per request on standard error.
)";

// GLib's per-user data directory, with a folder of this program's name below it.
std::filesystem::path default_data_dir() {
    return std::filesystem::path(g_get_user_data_dir()) / "yanchu-server";
}

// Exits with status 2 for bad options, apart from status 1 used for failures at run time.
[[noreturn]] void usage_error(const std::string& message) {
    std::fprintf(stderr, "yanchu-server: %s (see --help)\n", message.c_str());
    std::exit(2);
}

// stol throws on text that is not a number or out of range, and the catch falls through to the
// usage error. The used count refuses trailing text such as "10s". usage_error never returns, so
// no value is needed after it.
long parse_number(const std::string& option, const std::string& text, long min, long max) {
    try {
        std::size_t used = 0;
        long value = std::stol(text, &used);
        if (used == text.size() && value >= min && value <= max) return value;
    } catch (const std::exception&) {
    }
    usage_error(option + " expects a number from " + std::to_string(min) + " to " +
                std::to_string(max));
}

// Options not held by Options are written into the caller's variables. "--port=8080" is split at
// its first '=' only for arguments beginning with "--". next() answers that inline value, or else
// consumes the following argument, which is a usage error when there is none.
yanchu::Options parse_options(int argc, char** argv, yanchu::operations::Settings& operations,
                              yanchu::EdgeLimits& limits, std::string& add_operator,
                              std::string& database, std::string& migrate_from) {
    yanchu::Options o;
    o.data_dir = default_data_dir();
    bool metrics_allow_given = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline = false;
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            has_inline = true;
        }
        auto next = [&]() -> std::string {
            if (has_inline) return value;
            if (i + 1 >= argc) usage_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::printf(kUsage, default_data_dir().c_str());
            std::exit(0);
        } else if (arg == "--host") {
            o.host = next();
        } else if (arg == "--port") {
            // Port 0 is accepted; main prints the port that listen actually opened.
            o.port = static_cast<int>(parse_number(arg, next(), 0, 65535));
        } else if (arg == "--data-dir") {
            o.data_dir = next();
        } else if (arg == "--database") {
            database = next();
            if (!database.starts_with("sqlite:") && !database.starts_with("postgresql://") &&
                !database.starts_with("postgres://"))
                usage_error("--database expects sqlite:PATH or postgresql://...");
        } else if (arg == "--migrate-from") {
            migrate_from = next();
            if (!migrate_from.starts_with("sqlite:"))
                usage_error("--migrate-from expects sqlite:PATH");
        } else if (arg == "--web-root") {
            o.web_root = next();
        } else if (arg == "--public-url") {
            o.public_url = next();
            // Trailing slashes are removed, so the stored URL never ends with '/'.
            while (o.public_url.ends_with('/'))
                o.public_url.pop_back();
            if (!o.public_url.starts_with("http://") && !o.public_url.starts_with("https://"))
                usage_error("--public-url must begin with http:// or https://");
        } else if (arg == "--session-hours") {
            // At most one year of hours, 8760.
            o.session_hours = parse_number(arg, next(), 1, 24L * 365);
        } else if (arg == "--header-timeout") {
            o.header_timeout_seconds = static_cast<int>(parse_number(arg, next(), 1, 3600));
        } else if (arg == "--body-timeout") {
            o.body_timeout_seconds = static_cast<int>(parse_number(arg, next(), 1, 3600));
        } else if (arg == "--body-deadline") {
            limits.body_deadline_seconds = static_cast<int>(parse_number(arg, next(), 1, 86400));
        } else if (arg == "--max-connections-per-address") {
            limits.max_connections_per_address =
                static_cast<int>(parse_number(arg, next(), 1, 1000000));
        } else if (arg == "--socket-check") {
            o.socket_check_seconds = static_cast<int>(parse_number(arg, next(), 1, 3600));
        } else if (arg == "--unlimited-address") {
            o.unlimited_addresses.push_back(next());
        } else if (arg == "--log-format") {
            std::string format = next();
            if (format != "text" && format != "json") usage_error("--log-format is text or json");
            operations.log_format = format == "json" ? yanchu::operations::LogFormat::json
                                                     : yanchu::operations::LogFormat::text;
        } else if (arg == "--trusted-proxy") {
            if (!o.trusted_proxies.add(next()))
                usage_error("--trusted-proxy expects an address or CIDR range");
        } else if (arg == "--metrics-allow") {
            // The first --metrics-allow replaces the default ranges; later ones add to it.
            if (!metrics_allow_given) operations.metrics_allow.clear();
            metrics_allow_given = true;
            if (!operations.metrics_allow.add(next()))
                usage_error("--metrics-allow expects an address or CIDR range");
        } else if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--add-operator") {
            add_operator = next();
        } else if (arg == "--allow-private-targets") {
            o.allow_private_targets = true;
        } else if (arg == "--llm-url") {
            o.llm_url = next();
            if (!o.llm_url.starts_with("http://") && !o.llm_url.starts_with("https://"))
                usage_error("--llm-url must begin with http:// or https://");
        } else if (arg == "--llm-model") {
            o.llm_model = next();
        } else if (arg == "--llm-key") {
            o.llm_key = next();
        } else if (arg == "--payment-provider") {
            o.payment_provider = next();
            if (o.payment_provider != "demo" && o.payment_provider != "none")
                usage_error("--payment-provider is demo or none");
        } else if (arg == "--test-hooks") {
            o.test_hooks = true;
        } else {
            usage_error("unknown option " + arg);
        }
    }
    // The environment variable is read only when no --llm-key was given, so the command line wins.
    if (o.llm_key.empty())
        if (const char* key = std::getenv("YANCHU_LLM_KEY")) o.llm_key = key;
    // Comparing the two emptiness tests refuses a URL without a model and a model without a URL.
    if (!o.llm_url.empty() != !o.llm_model.empty())
        usage_error("--llm-url and --llm-model go together");
    if (!migrate_from.empty() && !database.starts_with("postgres"))
        usage_error("--migrate-from needs --database postgresql://...");
    return o;
}

// Copies an instance's SQLite database and its files (uploads, the key that seals secrets)
// into a PostgreSQL deployment's database and data dir.
int copy_data_dir(const std::string& sqlite_path, yanchu::db::Database& postgres,
                  const std::filesystem::path& data_dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // error_code overloads report a missing path here instead of throwing.
    if (!fs::is_regular_file(sqlite_path, ec)) {
        std::fprintf(stderr, "yanchu-server: %s is not a database file\n", sqlite_path.c_str());
        return 1;
    }
    yanchu::db::Database sqlite("sqlite:" + sqlite_path);
    yanchu::migrate(sqlite); // the copy needs both at this build's schema
    for (const auto& table : yanchu::db::copy_from_sqlite(sqlite, postgres))
        std::printf("%-32s %lld rows\n", table.name.c_str(), static_cast<long long>(table.rows));
    const fs::path from = fs::path(sqlite_path).parent_path();
    // Files are copied only when the source folder differs from the data dir. Names starting with
    // the database file's name are skipped, which covers SQLite's -wal and -shm side files.
    // skip_existing leaves files already in the data dir untouched, and recursive copies folders
    // whole.
    if (!fs::equivalent(from, data_dir, ec)) {
        for (const auto& entry : fs::directory_iterator(from)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(fs::path(sqlite_path).filename().string())) continue;
            fs::copy(entry.path(), data_dir / name,
                     fs::copy_options::recursive | fs::copy_options::skip_existing);
        }
    }
    std::printf("copied; row counts match\n");
    return 0;
}

// The password comes from standard input, never from the command line: without echo when a
// person types it.
int add_operator_from_stdin(yanchu::db::Database& db, const std::string& username) {
    // Echo is turned off only for a terminal, so a password piped in is read the same way without
    // touching terminal settings.
    const bool typed = isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (typed) {
        std::fprintf(stderr, "Password for %s: ", username.c_str());
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (typed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    // Input with Windows line ends would otherwise keep a trailing carriage return in the
    // password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    yanchu::OperatorAdded added = yanchu::add_operator(db, username, password);
    // Success prints the message on standard output; failure prints it on standard error with the
    // program prefix, and exits with 1.
    std::fprintf(added.ok ? stdout : stderr, "%s%s\n",
                 added.ok ? "" : "yanchu-server: ", added.message.c_str());
    return added.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    yanchu::operations::Settings operations;
    yanchu::EdgeLimits limits;
    std::string add_operator;
    std::string database, migrate_from;
    yanchu::Options options =
        parse_options(argc, argv, operations, limits, add_operator, database, migrate_from);
    // Operations settings, such as log format and metrics ranges, are applied before anything else
    // runs.
    yanchu::operations::configure(std::move(operations));
    // libsodium answers a negative value when it cannot start, and no other libsodium function may
    // be used then.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "yanchu-server: libsodium could not start\n");
        return 1;
    }
    std::error_code ec;
    // Parents are created too; the error_code form reports the failure instead of throwing.
    std::filesystem::create_directories(options.data_dir, ec);
    if (ec) {
        std::fprintf(stderr, "yanchu-server: cannot create %s: %s\n", options.data_dir.c_str(),
                     ec.message().c_str());
        return 1;
    }
    if (!options.web_root.empty() && !std::filesystem::is_directory(options.web_root, ec)) {
        std::fprintf(stderr, "yanchu-server: --web-root %s is not a folder\n",
                     options.web_root.c_str());
        return 1;
    }

    try {
        if (database.empty()) database = "sqlite:" + (options.data_dir / "yanchu.db").string();
        yanchu::db::Database db(database);
        // The schema is brought up to date before either one-shot command, so both work on this
        // build's tables.
        yanchu::migrate(db);
        // --add-operator is handled first; if both one-shot options are given, the migration is
        // not run.
        if (!add_operator.empty()) return add_operator_from_stdin(db, add_operator);
        if (!migrate_from.empty())
            return copy_data_dir(migrate_from.substr(std::string_view("sqlite:").size()), db,
                                 options.data_dir);
        std::optional<yanchu::db::BackgroundCheckpoint> checkpoint;
        // Only a SQLite database gets the background checkpoint, given the file path after the
        // "sqlite:" prefix. Held in an optional, it is destroyed when the try block ends.
        if (db.dialect() == yanchu::db::Dialect::sqlite)
            checkpoint.emplace(db, database.substr(std::string_view("sqlite:").size()));
        yanchu::allow_private_targets(options.allow_private_targets);
        yanchu::configure_language_model({options.llm_url, options.llm_key, options.llm_model});
        // seed_demo answers false when accounts exist; the server still starts, with only a
        // warning.
        if (options.demo && !yanchu::seed_demo(db))
            std::fprintf(stderr,
                         "yanchu-server: --demo ignored, the database already holds accounts\n");

        yanchu::App app{options, db, {}};
        yanchu::Router router;
        // Only areas with a routes function add routes; the knowledge area registers none.
        for (const yanchu::Area* area : yanchu::registered_areas())
            if (area->routes) area->routes(router);
        if (options.test_hooks) yanchu::add_test_hook_routes(router);

        yanchu::Server server(app, router, limits);
        // listen runs before the line below is printed, so a port of 0 is reported as the port
        // actually opened.
        int port = server.listen();
        yanchu::operations::start_heartbeat();
        yanchu::start_job_runner(app);
        yanchu::start_event_dispatch(app);
        yanchu::start_live_relay(app, database);
        // An IPv6 address is bracketed for the URL, so "::1" prints as "[::1]".
        std::string host =
            options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
        std::printf("listening on http://%s:%d\n", host.c_str(), port);
        // Flushed at once, because a process reading the output through a pipe waits for this
        // line.
        std::fflush(stdout);
        // Blocks while the server runs; the event consumers are released only after it returns.
        server.run();
        yanchu::release_event_consumers(app);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "yanchu-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
