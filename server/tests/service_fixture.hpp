// Test fixture for the real yanchu-server. Later areas reuse it for their own tests:
//
//   #include "service_fixture.hpp"
//   using yanchu::test::ServiceTest;
//
//   TEST_F(ServiceTest, BotsListIsScopedToTheTenant) {
//       auto admin = token_for("admin");                  // session issued straight in the db
//       auto r = http().get("/api/bots", admin);
//       ASSERT_EQ(r.status, 200) << r.body;
//   }
//
// ServiceTest starts one service per test (CTest runs each case as its own process) on port 0
// with a fresh temporary data directory holding the demo data plus a second company:
//   tenant A "砚川演示公司": admin/admin123, agent1/agent123, agent2/agent123 (the demo seed)
//   tenant B "乙方测试公司": admin_b/admin123, agent_b/agent123
//   operator: super/super123
// The seeded database is built once per server binary and copied, because hashing the demo
// passwords (Argon2id) takes seconds. `db()` opens the same database file for arranging or
// checking data directly; WAL mode lets the test and the service use it together.
//
// Lower level: ServiceProcess (start/stop/restart a server on a data directory), HttpClient
// (blocking HTTP through libsoup) and WsClient (a WebSocket client with a receive time-out).
#pragma once

#include "db/database.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _SoupSession SoupSession;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace yanchu::test {

// The yanchu-server this build made. Kept out of the header so test objects do not carry the
// build folder in their command line (the compiler cache then serves every checkout).
const char* built_server_binary();

class ServiceProcess {
  public:
    // Runs `yanchu-server --port 0 --data-dir <data_dir> <extra...>`.
    ServiceProcess(std::filesystem::path data_dir, std::vector<std::string> extra_args = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // Starts and waits (up to 20 s) for the "listening on" line. Throws on failure.
    void start();
    // SIGTERM, then waits for the exit; answers the exit status.
    int stop();
    // SIGKILL, as a crash or an out-of-memory kill would end it; start() runs it again.
    void kill_now();
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    int pid() const { return pid_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    // Another yanchu-server executable to run (benchmarks compare builds); before start().
    void use_binary(std::string path) { binary_ = std::move(path); }
    // Everything the service wrote to standard error so far (the request log).
    std::string log() const;
    // The log once it holds `text`, or as it stands after 5 s: the service writes a request's
    // line after the answer has gone out, so a test can read the answer before the line.
    std::string log_once_it_holds(std::string_view text) const;

  private:
    std::filesystem::path data_dir_;
    std::vector<std::string> extra_args_;
    std::string binary_ = built_server_binary();
    std::filesystem::path log_path_;
    int pid_ = -1;
    int port_ = 0;
};

struct HttpResult {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
    nlohmann::json json() const;
    std::string header(const std::string& lower_name) const;
    std::string detail() const; // the `detail` of an error answer, or ""
};

class HttpClient {
  public:
    // With a `from` address (any of 127.0.0.0/8 reaches the service on 127.0.0.1) the service
    // sees the requests come from there, as from another client.
    explicit HttpClient(std::string base_url, const std::string& from = "");
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    using Headers = std::vector<std::pair<std::string, std::string>>;
    HttpResult request(const std::string& method, const std::string& path,
                       const std::string& body = "", const std::string& content_type = "",
                       const std::string& token = "", const Headers& headers = {});
    HttpResult get(const std::string& path, const std::string& token = "") {
        return request("GET", path, "", "", token);
    }
    HttpResult post_json(const std::string& path, const nlohmann::json& body,
                         const std::string& token = "") {
        return request("POST", path, body.dump(), "application/json", token);
    }
    HttpResult post_multipart(const std::string& path, const std::string& field,
                              const std::string& file_name, const std::string& data,
                              const std::string& content_type, const std::string& token = "");

  private:
    std::string base_url_;
    SoupSession* session_;
};

class WsClient {
  public:
    WsClient() = default;
    ~WsClient();
    // Connects to ws://... (or a path under the base URL); answers the HTTP status of a
    // refused handshake, or 101 on success.
    int connect(const std::string& url);
    void send(const nlohmann::json& message);
    std::optional<nlohmann::json>
    receive(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // Reads frames until the service closes the connection; false when it is still open after
    // `timeout`.
    bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(3));
    void close();
    // Whether the service closed the connection (frames already received stay readable).
    bool is_closed() const { return closed_; }

  private:
    SoupSession* session_ = nullptr;
    SoupWebsocketConnection* connection_ = nullptr;
    std::vector<nlohmann::json> inbox_;
    bool closed_ = false;
};

// A data directory holding the seeded test database (see the top of this file). With
// YANCHU_TEST_POSTGRES=postgresql://USER@HOST:PORT set, the database is a fresh PostgreSQL
// database on that server instead, named in the directory's `database-url` file.
std::filesystem::path make_seeded_data_dir();
// What --database the service takes for a data directory: its PostgreSQL database, or
// yanchu.db in it.
std::string database_location(const std::filesystem::path& data_dir);
// A temporary data directory with an empty database: yanchu.db in it, or with
// YANCHU_TEST_POSTGRES a new PostgreSQL database (see make_seeded_data_dir).
std::filesystem::path make_empty_data_dir(const std::string& tag);
// Drops the PostgreSQL database of a data directory, if it has one.
void drop_test_database(const std::filesystem::path& data_dir);
// A temporary directory, removed by the caller.
std::filesystem::path make_temp_dir(const std::string& tag);

class ServiceTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Options the service starts with, beyond port and data directory.
    virtual std::vector<std::string> service_args() const { return {}; }
    void TearDown() override;

    ServiceProcess& service() { return *service_; }
    HttpClient& http() { return *http_; }
    // The database of the running service, opened on demand.
    db::Database& db();
    // A fresh session token for an existing user, issued directly (no password hashing).
    std::string token_for(const std::string& username, long lifetime_seconds = 3600);
    std::int64_t tenant_id(const std::string& name);
    // Stops and starts the service on the same data directory.
    void restart();

  private:
    std::filesystem::path data_dir_;
    std::unique_ptr<ServiceProcess> service_;
    std::unique_ptr<HttpClient> http_;
    std::unique_ptr<db::Database> db_;
};

} // namespace yanchu::test
