// What the BI report costs for one company with 10,000 and 100,000 conversations spread over
// the last 90 days (three messages each, a rating on every fourth, a hand-over on every
// third, a miss on every fifth, a ticket on every tenth and a flow run on every eighth), and
// another company of the same size beside it. Prints, in milliseconds, the first 90-day report
// (which computes every finished day and keeps it), the median of several later 90-day and
// 30-day reports (kept days plus today), and the platform's message total, first and later.
// Aims: the 90-day report within 100 ms at 100,000 conversations and 20 ms at 10,000.
#include "analytics/bi_report.hpp"
#include "analytics/day_totals.hpp"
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

// Nine runs is odd, so the median picks index 9 / 2 = 4, the fifth of nine sorted times, which is
// the true middle.
constexpr int kRuns = 9;

double median_ms(const std::function<void()>& work) {
    return bench::median_ms(kRuns, work);
}

// Builds one company with 20 agents, 5 flows and `total` conversations, and returns that company's
// id. The per-conversation rows follow fixed moduli of `i`, so the report sees the same mix at
// every size.
std::int64_t fill(db::Database& db, const std::string& name, int total, std::time_t now) {
    db.execute("INSERT INTO tenants(name) VALUES(?)", name);
    std::int64_t tenant = db.last_insert_id();
    std::vector<std::int64_t> agents;
    for (int a = 0; a < 20; ++a) {
        db.execute("INSERT INTO users(tenant_id, username, password_hash, role, nickname)"
                   " VALUES(?, ?, 'x', 'agent', ?)",
                   tenant, name + "-agent-" + std::to_string(a), "坐席" + std::to_string(a));
        agents.push_back(db.last_insert_id());
    }
    std::string stamp = iso_local(now);
    std::vector<std::int64_t> flows;
    for (int f = 0; f < 5; ++f) {
        db.execute("INSERT INTO flows(tenant_id, name, created_at, updated_at) VALUES(?, ?, ?, ?)",
                   tenant, "流程" + std::to_string(f), stamp, stamp);
        flows.push_back(db.last_insert_id());
    }
    const char* sources[] = {"web", "wechat", "miniapp", "douyin", "wecom"};
    const char* statuses[] = {"open", "processing", "resolved", "closed"};
    const char* priorities[] = {"low", "normal", "high", "urgent"};
    // All conversation rows and their dependent rows go in under one transaction, committed once
    // after the loop.
    db::Transaction tx(db);
    for (int i = 0; i < total; ++i) {
        // Spreads conversations evenly backwards over 90 days. For total 10,000 and i 5,000 this
        // gives 5,000 * 7,776,000 / 10,000 = 3,888,000 s (45 days) before now, less 60 s. The cast
        // to time_t comes before the multiplication because i * 90 * 86400 reaches 7.776e11 at
        // 100,000 conversations, far beyond int.
        std::time_t created = now - (static_cast<std::time_t>(i) * 90 * 86400) / total - 60;
        std::string at = iso_local(created);
        // Every third conversation is handed over. Only those get an agent, chosen round-robin by
        // i % 20; the others leave `agent` empty.
        bool transferred = i % 3 == 0;
        std::optional<std::int64_t> agent;
        if (transferred) agent = agents[static_cast<std::size_t>(i % 20)];
        db.execute("INSERT INTO conversations(session_id, tenant_id, source, status, agent_id,"
                   " transferred, created_at, last_message_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                   name + "-" + std::to_string(i), tenant, sources[i % 5],
                   transferred ? "closed" : "ai", agent, transferred ? 1 : 0, at, at);
        std::int64_t id = db.last_insert_id();
        // Three messages per conversation. The third sender is "agent" when handed over and
        // "customer" otherwise.
        for (const char* sender : {"customer", "ai", transferred ? "agent" : "customer"})
            db.execute("INSERT INTO messages(conversation_id, tenant_id, sender, content,"
                       " created_at) VALUES(?, ?, ?, 'x', ?)",
                       id, tenant, sender, at);
        // Every fourth conversation gets a rating of 1 + i % 5 stars, a value in 1..5, attributed
        // to the same possibly empty agent.
        if (i % 4 == 0)
            db.execute("INSERT INTO ratings(conversation_id, tenant_id, agent_id, stars,"
                       " created_at) VALUES(?, ?, ?, ?, ?)",
                       id, tenant, agent, 1 + i % 5, at);
        if (transferred)
            db.execute("INSERT INTO transfer_logs(tenant_id, conversation_id, session_id,"
                       " trigger_type, created_at) VALUES(?, ?, 's', 'explicit_request', ?)",
                       tenant, id, at);
        if (i % 5 == 0)
            db.execute("INSERT INTO knowledge_misses(tenant_id, conversation_id, question,"
                       " created_at) VALUES(?, ?, ?, ?)",
                       tenant, id, "问题" + std::to_string(i % 50), at);
        // Every tenth conversation gets a ticket whose priority and status cycle through the four
        // values each. Its SLA due time equals its creation time.
        if (i % 10 == 0)
            db.execute("INSERT INTO tickets(tenant_id, title, priority, status, sla_due_at,"
                       " created_at, updated_at) VALUES(?, 't', ?, ?, ?, ?, ?)",
                       tenant, priorities[i % 4], statuses[i % 4], at, at, at);
        // Every eighth conversation gets a completed run of one of the five flows, chosen by i %
        // 5.
        if (i % 8 == 0)
            db.execute("INSERT INTO flow_runs(tenant_id, flow_id, trigger_text, graph, state,"
                       " status, created_at, updated_at) VALUES(?, ?, 'x', '{}', '{}',"
                       " 'completed', ?, ?)",
                       tenant, flows[static_cast<std::size_t>(i % 5)], at, at);
    }
    tx.commit();
    return tenant;
}

} // namespace

// A single timed call, since the median of one run is that run. It catches the first report, which
// computes and keeps every finished day.
double once_ms(const std::function<void()>& work) {
    return bench::median_ms(1, work);
}

int main() {
    std::printf("%-13s %10s %10s %10s %10s %10s %8s\n", "conversations", "90d first", "90 days",
                "30 days", "msgs first", "messages", "aim");
    // Each size gets a fresh database in a directory named by this process's id, removed after the
    // size's timings.
    for (int total : {10000, 100000}) {
        std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("yanchu-bench-bi-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        {
            db::Database db((dir / "bench.db").string());
            migrate(db);
            std::time_t now = now_unix();
            std::int64_t tenant = fill(db, "甲", total, now);
            // A second company of the same size sits beside the first; only the first one's id is
            // kept and reported on.
            fill(db, "乙", total, now);
            // Gathers table statistics after the bulk load, so the timed queries run with the
            // planner informed of the data.
            db.exec_script("ANALYZE");
            // The quarter is rebuilt through report_range from the 90-day start with an empty
            // second argument and `now`. The month uses last_days_range as is.
            auto quarter =
                analytics::report_range(analytics::last_days_range(now, 90).start, "", now);
            auto month = analytics::last_days_range(now, 30);
            // The one-off first run must come before the medians. Later 90-day and 30-day runs
            // then measure kept days plus today rather than a full recomputation.
            double first = once_ms([&] { analytics::bi_report(db, tenant, quarter, now); });
            double q = median_ms([&] { analytics::bi_report(db, tenant, quarter, now); });
            double m = median_ms([&] { analytics::bi_report(db, tenant, month, now); });
            // The same first-then-later order for the platform message total.
            double messages_first = once_ms([&] { analytics::platform_message_total(db, now); });
            double messages = median_ms([&] { analytics::platform_message_total(db, now); });
            std::printf("%-13d %10.1f %10.1f %10.1f %10.1f %10.1f %8s\n", total, first, q, m,
                        messages_first, messages, total == 10000 ? "90d ≤ 20" : "90d ≤ 100");
        }
        std::filesystem::remove_all(dir);
    }
    std::printf("aim: the 90-day report (kept days) within 20 ms at 10,000 conversations and"
                " 100 ms at 100,000\n");
    return 0;
}
