/*
 * Builds the service deployments the live-latency benchmarks run against. The Deployment base
 * makes a seeded data directory in its constructor, so it exists before a subclass starts its
 * processes. Its destructor drops the test database and deletes the directory, and it runs only
 * after the subclass destructor has stopped those processes. Each instance is started through
 * `started`, which picks the binary and raises the process's priority. ThrowawayPostgres sets
 * YANCHU_TEST_POSTGRES for its lifetime and, when given no server, starts and later stops a
 * cluster through the tree's pg-throwaway script.
 */
#include "deployments.hpp"

#include "service_bench.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace yanchu::bench {

namespace fs = std::filesystem;

namespace {

// Runs a command of this tree's own scripts and answers what it printed; throws when it failed.
std::string run_command(const std::string& command) {
    // Reads until end of file and throws when the command exits with a nonzero status. Trailing
    // newlines and spaces are trimmed from the output.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    if (pclose(pipe) != 0) throw std::runtime_error(command + " failed");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// Single quotes make the shell take a path with spaces as one word.
std::string quoted(const std::string& word) {
    return "'" + word + "'";
}

// The priority can be raised only after start, once the pid exists; a failure to raise it is
// ignored.
std::unique_ptr<test::ServiceProcess> started(const fs::path& dir, const std::string& binary,
                                              std::vector<std::string> args) {
    auto service = std::make_unique<test::ServiceProcess>(dir, std::move(args));
    service->use_binary(binary);
    service->start();
    raise_priority_of(service->pid());
    return service;
}

} // namespace

Deployment::Deployment() : dir_(test::make_seeded_data_dir()) {}

// error_code, so a failed removal does not throw from a destructor.
Deployment::~Deployment() {
    test::drop_test_database(dir_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::vector<std::string> Deployment::agent_tokens(int count) const {
    return make_agents(test::database_location(dir_), count);
}

// `dir_` is usable here because the base constructor has already run.
OneInstance::OneInstance(const std::string& binary)
    : service_(started(dir_, binary, loopback_service_args(binary))) {}

OneInstance::~OneInstance() {
    service_->stop();
}

// Visitors and agents share one port. The WAL path is set only when the SQLite file exists, so a
// PostgreSQL deployment leaves it empty and Scene skips it.
Endpoints OneInstance::endpoints() const {
    Endpoints e{service_->port(), service_->port(), {service_->pid()}, {}};
    if (fs::exists(dir_ / "yanchu.db")) e.wal = dir_ / "yanchu.db-wal";
    return e;
}

// Both instances use the same `dir_` and so the same database; `--trusted-proxy` is passed only
// when nginx fronts them.
TwoInstances::TwoInstances(const std::string& binary, bool behind_nginx) {
    std::vector<std::string> args = loopback_service_args(binary);
    if (behind_nginx) args.insert(args.end(), {"--trusted-proxy", "127.0.0.1"});
    a_ = started(dir_, binary, args);
    b_ = started(dir_, binary, args);
    if (behind_nginx)
        nginx_ = std::make_unique<test::NginxFront>(dir_ / "nginx",
                                                    std::vector<int>{a_->port(), b_->port()});
}

TwoInstances::~TwoInstances() {
    if (std::getenv("LIVE_LOGS"))
        std::fprintf(stderr, "--- instance A ---\n%s--- instance B ---\n%s", a_->log().c_str(),
                     b_->log().c_str());
    // nginx goes first, then A, then B.
    nginx_.reset();
    a_->stop();
    b_->stop();
}

Endpoints TwoInstances::endpoints() const {
    std::vector<int> pids{a_->pid(), b_->pid()};
    // Behind nginx both ports are nginx's; otherwise visitors get A's port and agents B's.
    if (nginx_) return {nginx_->port(), nginx_->port(), pids, {}};
    return {a_->port(), b_->port(), pids, {}};
}

ThrowawayPostgres::ThrowawayPostgres(const std::string& given) : url_(given) {
    if (url_.empty()) {
        // The pid in the name keeps concurrent runs from sharing a cluster directory.
        dir_ = fs::temp_directory_path() / ("yanchu-bench-pg-" + std::to_string(getpid()));
        std::string database = run_command(
            quoted((fs::path(YANCHU_SOURCE_DIR) / "scripts/lib/pg-throwaway").string()) +
            " start " + quoted(dir_.string()));
        // The server's address; each data dir gets a database of its own there.
        url_ = database.substr(0, database.rfind('/'));
    }
    // Overwrites any value already set.
    setenv("YANCHU_TEST_POSTGRES", url_.c_str(), 1);
}

ThrowawayPostgres::~ThrowawayPostgres() {
    unsetenv("YANCHU_TEST_POSTGRES");
    // An empty `dir_` means a server was given, so there is no cluster to stop.
    if (dir_.empty()) return;
    // Output and exit status are discarded.
    std::system((quoted((fs::path(YANCHU_SOURCE_DIR) / "scripts/lib/pg-throwaway").string()) +
                 " stop " + quoted(dir_.string()) + " >/dev/null 2>&1")
                    .c_str());
}

} // namespace yanchu::bench
