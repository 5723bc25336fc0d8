// What the agent's list, the poll for changes, a history page and the dashboard overviews
// cost as the stored conversations grow: the same answer (a queue of 20, 30 in progress, the
// newest 100 closed, this week's figures) over 1,000, 10,000 and 100,000 conversations, most
// of them closed long ago. Prints the median of several runs per figure, in milliseconds.
#include "analytics/figures.hpp"
#include "conversations/store.hpp"
#include "core/clock.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "median_time.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace yanchu;

namespace {

constexpr int kRuns = 15;

double median_ms(const std::function<void()>& work) {
    return bench::median_ms(kRuns, work);
}

struct Fixture {
    std::int64_t tenant = 0;
    std::int64_t agent = 0;
    std::int64_t open_conversation = 0;
};

// `total` conversations of one tenant: 20 queued, 30 held by the agent, the rest closed, all
// but the newest 100 of them before this week (spread over the past year). Each has two
// messages; the held one the history page reads has 2,000.
Fixture fill(db::Database& db, int total) {
    Fixture f;
    db.execute("INSERT INTO tenants(name) VALUES('bench')");
    f.tenant = db.last_insert_id();
    db.execute(
        "INSERT INTO users(tenant_id, username, password_hash, role) VALUES(?, 'bench_agent',"
        " 'x', 'agent')",
        f.tenant);
    f.agent = db.last_insert_id();
    std::time_t now = now_unix();
    db::Transaction tx(db);
    for (int i = 0; i < total; ++i) {
        std::string status = i < 20 ? "waiting" : i < 50 ? "active" : "closed";
        // The newest 100 closed ones fall in this week, the rest before it: the week's figures
        // read the same rows at every size.
        std::time_t created = status != "closed" ? now - 600 + i
                              : i < 150          ? now - 3600L * (i - 49)
                                                 : now - 86400L * (8 + i % 358) - i;
        std::string at = iso_local(created);
        db.execute(
            "INSERT INTO conversations(session_id, tenant_id, customer_name, status, agent_id,"
            " transferred, transferred_at, accepted_at, created_at, closed_at, last_message_at,"
            " seq) VALUES(?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?)",
            "bench-" + std::to_string(i), f.tenant, "访客" + std::to_string(i), status,
            status == "waiting" ? std::optional<std::int64_t>() : f.agent, at,
            status == "waiting" ? std::optional<std::string>() : at, at,
            status == "closed" ? std::optional<std::string>(iso_local(created + 300))
                               : std::optional<std::string>(),
            at, i + 1);
        std::int64_t id = db.last_insert_id();
        if (i == 25) f.open_conversation = id;
        int messages = i == 25 ? 2000 : 2;
        for (int m = 0; m < messages; ++m)
            db.execute("INSERT INTO messages(conversation_id, tenant_id, sender, content, is_read,"
                       " created_at) VALUES(?, ?, ?, ?, ?, ?)",
                       id, f.tenant, m % 2 ? "agent" : "customer", "消息 " + std::to_string(m),
                       m % 2 ? 1 : 0, at);
    }
    db.execute("INSERT INTO conversation_sequences(tenant_id, seq) VALUES(?, ?)", f.tenant, total);
    tx.commit();
    return f;
}

} // namespace

int main() {
    std::printf("%-9s %9s %9s %9s %9s %9s %9s\n", "stored", "list", "changes", "history",
                "overview", "platform", "(ms, median)");
    for (int total : {1000, 10000, 100000}) {
        std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("yanchu-bench-queries-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        {
            db::Database db((dir / "bench.db").string());
            migrate(db);
            Fixture f = fill(db, total);
            db.exec_script("ANALYZE");
            std::time_t now = now_unix();
            double list = median_ms([&] { agent_conversation_list(db, f.tenant, f.agent); });
            double changes =
                median_ms([&] { agent_conversation_changes(db, f.tenant, f.agent, total - 5); });
            double history = median_ms(
                [&] { conversation_messages(db, f.open_conversation, MessagePage{.limit = 50}); });
            double overview = median_ms([&] { analytics::tenant_overview(db, f.tenant, 7, now); });
            double platform = median_ms([&] { analytics::platform_overview(db, 7, now); });
            std::printf("%-9d %9.2f %9.2f %9.2f %9.2f %9.2f\n", total, list, changes, history,
                        overview, platform);
        }
        std::filesystem::remove_all(dir);
    }
    std::printf("aim: each column about the same at every size (the answers do not grow)\n");
    return 0;
}
