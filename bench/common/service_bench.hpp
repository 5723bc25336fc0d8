// Pieces the benchmarks that drive a real yanchu-server process share: which options a build
// knows, CPU time of a process, and agents made straight in the database.
#pragma once

#include "core/accounts.hpp"
#include "core/auth.hpp"
#include "db/database.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace yanchu::bench {

// Whether `binary --help` mentions `option`.
inline bool knows_option(const std::string& binary, const std::string& option) {
    std::string command = "'" + binary + "' --help 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string text;
    char buf[512];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe))
        text.append(buf, n);
    pclose(pipe);
    return text.find(option) != std::string::npos;
}

// Hundreds of visitors from one loopback address: exempt from the per-address limits (a build
// from before those limits has no such option and needs none).
inline std::vector<std::string> loopback_service_args(const std::string& binary) {
    if (knows_option(binary, "--unlimited-address")) return {"--unlimited-address", "127.0.0.1"};
    return {};
}

// CPU time (user + system) a process has used so far, in milliseconds; pid 0 is this one.
inline double cpu_ms(int pid) {
    std::string path = "/proc/" + (pid > 0 ? std::to_string(pid) : std::string("self")) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char buf[1024] = {};
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields after the command name, which is in parentheses and may hold spaces.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    unsigned long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) !=
        2)
        return 0;
    return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Agents of the default company with a session each, made in the database rather than through
// sign-in (hashing passwords would dominate the set-up); answers their tokens. `database` is
// where the service's data is (test::database_location of its data dir).
inline std::vector<std::string> make_agents(const std::string& database, int count) {
    db::Database db(database);
    auto tenant = default_tenant_id(db);
    std::vector<std::string> tokens;
    for (int i = 0; i < count; ++i) {
        std::string name = "bench_agent" + std::to_string(i);
        db.execute("INSERT INTO users(tenant_id, username, password_hash, role, nickname)"
                   " VALUES(?, ?, 'x', 'agent', ?)",
                   *tenant, name, name);
        tokens.push_back(issue_session(db, db.last_insert_id(), 3600));
    }
    return tokens;
}

} // namespace yanchu::bench
