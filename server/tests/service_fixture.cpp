/*
 * Provides test support for the server: it spawns the built service as a child process, reads its
 * port from standard output, and talks to it over libsoup HTTP and WebSocket clients. A data
 * directory's "database-url" file decides between a SQLite file in the directory and a PostgreSQL
 * database, which is used when YANCHU_TEST_POSTGRES is set. Seeded data dirs are copied or cloned
 * from a template that is built once per server binary under a file lock. ServiceTest ties the
 * pieces together: SetUp gets a seeded dir, starts the service and opens an HttpClient, and
 * TearDown releases them in reverse and drops the database.
 */
#include "service_fixture.hpp"

#include "core/accounts.hpp"
#include "core/auth.hpp"

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <libsoup/soup.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace yanchu::test {

const char* built_server_binary() {
    return YANCHU_SERVER_BINARY;
}

namespace fs = std::filesystem;

// mkdtemp overwrites the XXXXXX in place, so the pattern string itself becomes the path of the
// created directory. A failure throws instead of returning a path.
fs::path make_temp_dir(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / ("yanchu-" + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// The log sits next to the data dir rather than inside it. It therefore survives restarts, and the
// destructor removes it separately.
ServiceProcess::ServiceProcess(fs::path data_dir, std::vector<std::string> extra_args)
    : data_dir_(std::move(data_dir)), extra_args_(std::move(extra_args)),
      log_path_(data_dir_.string() + ".log") {}

// A child that is still running is sent SIGTERM and reaped before the log is deleted.
ServiceProcess::~ServiceProcess() {
    if (running()) stop();
    std::error_code ec;
    fs::remove(log_path_, ec);
}

void ServiceProcess::start() {
    if (running()) throw std::logic_error("service already running");
    // Port 0 lets the service pick a free port, which start() then reads back from standard
    // output.
    std::vector<std::string> args = {binary_, "--port", "0", "--data-dir", data_dir_.string()};
    // SQLite is the data dir's own file by default; saying nothing keeps older builds (which
    // benchmarks compare) runnable.
    if (std::string database = database_location(data_dir_); database.starts_with("postgres"))
        args.insert(args.end(), {"--database", database});
    args.insert(args.end(), extra_args_.begin(), extra_args_.end());
    // argv points into the strings owned by args, so args must stay alive until posix_spawn
    // returns. The vector ends with nullptr as exec requires.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // The child's stdout goes to the pipe and its stderr is appended to the log. The child closes
    // the read end. The parent closes its write end after spawning so that read() returns 0 once
    // the child has closed its stdout.
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    int log_fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, log_fd, STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    // argv[0] is used as a path as it stands, with no PATH search, and the child inherits this
    // process's environment.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(log_fd);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error(std::string("cannot start ") + argv[0]);
    }
    pid_ = pid;

    // Read standard output until the "listening on" line; the service prints nothing else
    // there, so the pipe can be closed afterwards.
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The read end is non-blocking, so an empty pipe returns at once and the loop can check
    // whether the child has exited and whether the 20 second deadline has passed.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    while (text.find('\n') == std::string::npos) {
        char buf[256];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        int status = 0;
        // There are three ways to give up: end of file, the child already reaped, or the deadline
        // passed. A child that is still alive (waitpid returns 0) is stopped first, and the log is
        // attached to the exception.
        if (n == 0 || waitpid(pid_, &status, WNOHANG) == pid_ ||
            std::chrono::steady_clock::now() > deadline) {
            close(out[0]);
            if (waitpid(pid_, &status, WNOHANG) == 0) stop();
            pid_ = -1;
            throw std::runtime_error("service did not start; log:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(out[0]);
    auto colon = text.rfind(':');
    port_ = std::stoi(text.substr(colon + 1));
}

// Returns the exit code for a normal exit, or 128 plus the signal number in the way shells do: a
// child that dies of SIGTERM (15) gives 143. Returns -1 when nothing is running.
int ServiceProcess::stop() {
    if (!running()) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// SIGKILL gives the service no chance to shut down. The blocking waitpid still reaps it, so no
// zombie is left behind.
void ServiceProcess::kill_now() {
    if (!running()) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string ServiceProcess::log() const {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Polls the log every 20 ms for up to 5 seconds. It returns the last contents read whether or not
// the text appeared, so the caller has to check.
std::string ServiceProcess::log_once_it_holds(std::string_view text) const {
    using namespace std::chrono;
    auto deadline = steady_clock::now() + seconds(5);
    std::string current = log();
    while (current.find(text) == std::string::npos && steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
        current = log();
    }
    return current;
}

// Parsing with exceptions off yields a discarded value on bad input, which is turned into an error
// that quotes the body.
nlohmann::json HttpResult::json() const {
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (value.is_discarded()) throw std::runtime_error("answer is not JSON: " + body);
    return value;
}

// request() stores header names in lower case, so lower_name must be lower case too. A missing
// header yields an empty string.
std::string HttpResult::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

// Returns an empty string unless the body is a JSON object with a string "detail". A body that
// fails to parse is discarded and is not an object.
std::string HttpResult::detail() const {
    auto value = nlohmann::json::parse(body, nullptr, false);
    if (!value.is_object() || !value.contains("detail") || !value["detail"].is_string()) return "";
    return value["detail"].get<std::string>();
}

// A non-empty from binds outgoing connections to that local address with port 0. The session takes
// its own reference, so the local one is released at once.
HttpClient::HttpClient(std::string base_url, const std::string& from)
    : base_url_(std::move(base_url)) {
    GInetSocketAddress* local = nullptr;
    if (!from.empty())
        local = G_INET_SOCKET_ADDRESS(g_inet_socket_address_new_from_string(from.c_str(), 0));
    session_ = soup_session_new_with_options("timeout", 60, "local-address", local, nullptr);
    if (local) g_object_unref(local);
}

HttpClient::~HttpClient() {
    g_object_unref(session_);
}

HttpResult HttpClient::request(const std::string& method, const std::string& path,
                               const std::string& body, const std::string& content_type,
                               const std::string& token, const Headers& headers) {
    // A path starting with "http" is used as a full URL, and anything else is appended to the base
    // URL.
    std::string url = path.starts_with("http") ? path : base_url_ + path;
    SoupMessage* msg = soup_message_new(method.c_str(), url.c_str());
    if (!msg) throw std::runtime_error("bad URL " + url);
    SoupMessageHeaders* req_headers = soup_message_get_request_headers(msg);
    // The token replaces any Authorization header. The extra headers are appended, so repeated
    // names are sent as given.
    if (!token.empty())
        soup_message_headers_replace(req_headers, "Authorization", ("Bearer " + token).c_str());
    for (const auto& [name, value] : headers)
        soup_message_headers_append(req_headers, name.c_str(), value.c_str());
    // A body is attached only when there is a body or a content type. An empty content type is
    // passed as null.
    if (!content_type.empty() || !body.empty()) {
        GBytes* bytes = g_bytes_new(body.data(), body.size());
        soup_message_set_request_body_from_bytes(
            msg, content_type.empty() ? nullptr : content_type.c_str(), bytes);
        g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    // The call blocks until the whole answer has been read. Only transport failures throw. HTTP
    // error statuses come back as normal results.
    GBytes* answer = soup_session_send_and_read(session_, msg, nullptr, &error);
    if (!answer) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        g_object_unref(msg);
        throw std::runtime_error(method + " " + url + " failed: " + message);
    }
    HttpResult result;
    result.status = static_cast<int>(soup_message_get_status(msg));
    gsize size = 0;
    auto* data = static_cast<const char*>(g_bytes_get_data(answer, &size));
    result.body.assign(data ? data : "", size);
    g_bytes_unref(answer);
    SoupMessageHeadersIter it;
    const char *name, *value;
    soup_message_headers_iter_init(&it, soup_message_get_response_headers(msg));
    // Names are lower-cased for header(). If the iteration yields a name more than once, the last
    // value stays in the map.
    while (soup_message_headers_iter_next(&it, &name, &value)) {
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        result.headers[lower] = value;
    }
    g_object_unref(msg);
    return result;
}

HttpResult HttpClient::post_multipart(const std::string& path, const std::string& field,
                                      const std::string& file_name, const std::string& data,
                                      const std::string& content_type, const std::string& token) {
    // The boundary is fixed, so data must not contain it. The body holds a single file part
    // followed by the closing boundary.
    const std::string boundary = "----yanchu-test-boundary-7f3a9c";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field +
                       "\"; filename=\"" + file_name + "\"\r\nContent-Type: " + content_type +
                       "\r\n\r\n" + data + "\r\n--" + boundary + "--\r\n";
    return request("POST", path, body, "multipart/form-data; boundary=" + boundary, token);
}

WsClient::~WsClient() {
    close();
    if (session_) g_object_unref(session_);
}

// Runs the asynchronous handshake and pumps the default main context until the callback sets done.
// The stack-held Pending object is safe because the function waits for it. Returns the HTTP status
// when the upgrade fails and 101 on success.
int WsClient::connect(const std::string& url) {
    if (!session_) session_ = soup_session_new();
    SoupMessage* msg = soup_message_new("GET", url.c_str());
    if (!msg) throw std::runtime_error("bad URL " + url);
    struct Pending {
        bool done = false;
        SoupWebsocketConnection* connection = nullptr;
    } pending;
    soup_session_websocket_connect_async(
        session_, msg, nullptr, nullptr, G_PRIORITY_DEFAULT, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            p->connection =
                soup_session_websocket_connect_finish(SOUP_SESSION(source), result, nullptr);
            p->done = true;
        },
        &pending);
    while (!pending.done)
        g_main_context_iteration(nullptr, TRUE);
    int status = static_cast<int>(soup_message_get_status(msg));
    g_object_unref(msg);
    if (!pending.connection) return status;
    connection_ = pending.connection;
    // Each text frame is parsed without exceptions and queued in inbox_, so frames that are not
    // JSON arrive as discarded values. The handlers hold this as their data, which close() uses to
    // disconnect them.
    g_signal_connect(
        connection_, "message",
        G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
            gsize size = 0;
            auto* p = static_cast<const char*>(g_bytes_get_data(message, &size));
            static_cast<WsClient*>(data)->inbox_.push_back(
                nlohmann::json::parse(p, p + size, nullptr, false));
        }),
        this);
    g_signal_connect(connection_, "closed",
                     G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                         static_cast<WsClient*>(data)->closed_ = true;
                     }),
                     this);
    return 101;
}

void WsClient::send(const nlohmann::json& message) {
    if (!connection_) throw std::logic_error("not connected");
    soup_websocket_connection_send_text(connection_, message.dump().c_str());
}

// Pumps the main context without blocking and sleeps 5 ms when nothing was dispatched. It stops
// once a message is queued, the connection closes or the timeout expires. Messages come out in
// arrival order, and ones queued before a close are still returned.
std::optional<nlohmann::json> WsClient::receive(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (inbox_.empty() && !closed_ && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (inbox_.empty()) return std::nullopt;
    nlohmann::json first = inbox_.front();
    inbox_.erase(inbox_.begin());
    return first;
}

bool WsClient::wait_closed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return closed_;
}

// A close frame is sent only while the connection is open, followed by up to 2 seconds of waiting
// for "closed". The handlers are then disconnected so that no callback can reach this object after
// it has released the connection.
void WsClient::close() {
    if (!connection_) return;
    if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!closed_ && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, FALSE);
    }
    g_signal_handlers_disconnect_matched(connection_, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         this);
    g_object_unref(connection_);
    connection_ = nullptr;
}

namespace {

// An empty variable counts as unset, which keeps every path on SQLite.
const char* test_postgres() {
    const char* server = std::getenv("YANCHU_TEST_POSTGRES");
    return server && *server ? server : nullptr;
}

// When this file exists in a data dir, database_location returns its first line instead of the
// SQLite file.
const fs::path kDatabaseUrlFile = "database-url";

void write_database_url(const fs::path& dir, const std::string& url) {
    std::ofstream(dir / kDatabaseUrlFile) << url;
}

// Statements on the server's own maintenance database (CREATE/DROP DATABASE).
void on_postgres_server(const std::string& sql) {
    // Each caller reaches this only after test_postgres() has returned a server URL. "/postgres"
    // selects the server's maintenance database.
    db::Database admin(std::string(test_postgres()) + "/postgres");
    admin.exec_script(sql.c_str());
}

void copy_database(const fs::path& from, const fs::path& to) {
    // The WAL file is copied too when it exists, so the copy holds writes that have not yet been
    // folded into the main file.
    for (const char* name : {"yanchu.db", "yanchu.db-wal"})
        if (fs::exists(from / name))
            fs::copy_file(from / name, to / name, fs::copy_options::overwrite_existing);
}

// The build of the service the template was seeded by.
std::string template_key() {
    // The key combines the binary's path, modification time and size. Rebuilding the server
    // changes the key and so leads to a new template.
    fs::path binary = built_server_binary();
    auto stamp = fs::last_write_time(binary).time_since_epoch().count();
    std::size_t key = std::hash<std::string>{}(binary.string() + ":" + std::to_string(stamp) + ":" +
                                               std::to_string(fs::file_size(binary)));
    return std::to_string(key);
}

fs::path template_dir() {
    if (test_postgres())
        return fs::temp_directory_path() / ("yanchu-pg-template-" + template_key());
    return fs::temp_directory_path() / ("yanchu-test-template-" + template_key());
}

bool template_ready(const fs::path& tmpl) {
    // A SQLite template is ready once its database file exists. A PostgreSQL template also needs
    // its database, whose name is the last path segment of the stored URL, to exist on the server.
    if (!test_postgres()) return fs::exists(tmpl / "yanchu.db");
    if (!fs::exists(tmpl / kDatabaseUrlFile)) return false;
    // The template's folder may outlive the throwaway server its database was on.
    std::string url = database_location(tmpl);
    db::Database admin(std::string(test_postgres()) + "/postgres");
    auto st =
        admin.query("SELECT 1 FROM pg_database WHERE datname = ?", url.substr(url.rfind('/') + 1));
    if (st.step()) return true;
    fs::remove_all(tmpl);
    return false;
}

void build_template(const fs::path& target) {
    // The template is built in a scratch directory and renamed to its final name only at the end,
    // so template_ready never finds a half-seeded one.
    fs::path work = make_temp_dir("template");
    if (test_postgres()) {
        // The seeded database becomes the template of each test's own.
        std::string name = target.filename().string();
        // The name is taken from the target folder with every non-alphanumeric character made '_',
        // so "yanchu-pg-template-123" becomes "yanchu_pg_template_123". A leftover database with
        // that name is dropped first.
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        on_postgres_server("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        on_postgres_server("CREATE DATABASE " + name);
        write_database_url(work, std::string(test_postgres()) + "/" + name);
    }
    {
        // Starting the service with --demo and stopping it again leaves a migrated, demo-seeded
        // database behind.
        ServiceProcess seeding(work, {"--demo"});
        seeding.start();
        seeding.stop();
    }
    {
        db::Database db(database_location(work));
        std::int64_t tenant_b = create_tenant(db, "乙方测试公司", "free");
        create_user(db, tenant_b, "admin_b", "admin123", Role::admin, "乙方管理员");
        create_user(db, tenant_b, "agent_b", "agent123", Role::agent, "乙方坐席");
        // A TRUNCATE checkpoint folds the WAL into yanchu.db before the template is copied.
        if (db.dialect() == db::Dialect::sqlite) db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    std::error_code ec;
    fs::remove(work.string() + ".log", ec);
    fs::rename(work, target);
}

} // namespace

fs::path make_seeded_data_dir() {
    fs::path tmpl = template_dir();
    {
        // Several test processes may start at once; one builds the template, the others wait.
        int lock = open((tmpl.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
        flock(lock, LOCK_EX);
        if (!template_ready(tmpl)) build_template(tmpl);
        flock(lock, LOCK_UN);
        close(lock);
    }
    fs::path dir = make_temp_dir("data");
    if (!test_postgres()) {
        copy_database(tmpl, dir);
        return dir;
    }
    // Every non-alphanumeric character becomes '_' and letters are lower-cased, so
    // "yanchu-data-Ab12Cd" becomes "test_yanchu_data_ab12cd". This matches how PostgreSQL folds
    // unquoted identifiers, so the name in the URL is the stored one. The same naming is used in
    // make_empty_data_dir.
    std::string name = "test_" + dir.filename().string();
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    std::string from = database_location(tmpl);
    from = from.substr(from.rfind('/') + 1);
    // Each test gets its own clone of the seeded template database.
    on_postgres_server("CREATE DATABASE " + name + " TEMPLATE " + from);
    write_database_url(dir, std::string(test_postgres()) + "/" + name);
    return dir;
}

fs::path make_empty_data_dir(const std::string& tag) {
    fs::path dir = make_temp_dir(tag);
    // For SQLite the directory is returned empty.
    if (!test_postgres()) return dir;
    std::string name = "test_" + dir.filename().string();
    for (char& c : name)
        c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
    on_postgres_server("CREATE DATABASE " + name);
    write_database_url(dir, std::string(test_postgres()) + "/" + name);
    return dir;
}

std::string database_location(const fs::path& data_dir) {
    std::ifstream in(data_dir / kDatabaseUrlFile);
    std::string url;
    // The URL file wins when it exists and its first line is not empty. Otherwise the database is
    // yanchu.db inside the directory.
    if (in && std::getline(in, url) && !url.empty()) return url;
    return (data_dir / "yanchu.db").string();
}

void drop_test_database(const fs::path& data_dir) {
    std::string url = database_location(data_dir);
    // SQLite databases need no drop because they disappear with the directory. A PostgreSQL URL is
    // dropped only while a test server is configured.
    if (!url.starts_with("postgres") || !test_postgres()) return;
    on_postgres_server("DROP DATABASE IF EXISTS " + url.substr(url.rfind('/') + 1) +
                       " WITH (FORCE)");
}

void ServiceTest::SetUp() {
    data_dir_ = make_seeded_data_dir();
    service_ = std::make_unique<ServiceProcess>(data_dir_, service_args());
    service_->start();
    http_ = std::make_unique<HttpClient>(service_->base_url());
}

void ServiceTest::TearDown() {
    // The test's clients and its own connection are released before the service stops and before
    // the database is dropped. On failure the service log is printed first.
    http_.reset();
    db_.reset();
    if (service_) {
        if (HasFailure()) std::cerr << "--- service log ---\n" << service_->log();
        service_.reset();
    }
    drop_test_database(data_dir_);
    std::error_code ec;
    fs::remove_all(data_dir_, ec);
}

db::Database& ServiceTest::db() {
    // The connection opens lazily. restart() and TearDown close it.
    if (!db_) db_ = std::make_unique<db::Database>(database_location(data_dir_));
    return *db_;
}

std::string ServiceTest::token_for(const std::string& username, long lifetime_seconds) {
    auto id = user_id_by_name(db(), username);
    if (!id) throw std::runtime_error("no user " + username);
    // The session is issued directly in the database, and a username with no matching user throws.
    return issue_session(db(), *id, lifetime_seconds);
}

std::int64_t ServiceTest::tenant_id(const std::string& name) {
    auto st = db().query("SELECT id FROM tenants WHERE name = ?", name);
    if (!st.step()) throw std::runtime_error("no tenant " + name);
    return st.int64(0);
}

void ServiceTest::restart() {
    db_.reset();
    // start() asks for port 0 again, so the port may change, and the HTTP client is rebuilt from
    // the new base URL.
    service_->stop();
    service_->start();
    http_ = std::make_unique<HttpClient>(service_->base_url());
}

} // namespace yanchu::test
