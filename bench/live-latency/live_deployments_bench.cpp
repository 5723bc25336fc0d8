// The live-latency open loop (live_scene.hpp) on each way the service is deployed, in one run:
// one instance on SQLite, one on PostgreSQL, and two on one PostgreSQL database behind nginx.
// For each it raises the rate step by step and prints the highest rate it holds with p99
// send-to-agent latency within 50 ms and nothing lost. A last row has the visitors on one
// instance and the agent on the other, so every frame the agent gets crossed between them:
// the relay's own latency.
//
//   bench_live_deployments
// YANCHU_TEST_POSTGRES names a PostgreSQL server to use; without it a throwaway cluster is
// started (scripts/lib/pg-throwaway) and removed. LIVE_SECONDS sets each measured stretch
// (default 10), LIVE_ONLY=<words> runs the deployments whose name holds them, LIVE_LOGS=1 prints
// the instances' request logs of the two-instance deployments. Run it on a quiet machine: the
// service, PostgreSQL, nginx and this client share its cores.
#include "deployments.hpp"
#include "live_scene.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sodium.h>

using namespace yanchu::bench;

namespace {

constexpr double kAimP99Ms = 50;
constexpr int kRates[] = {250, 500, 750, 1000, 1500, 2000, 2500, 3000, 4000, 5000, 6000, 8000};
// Unmeasured: each connection prepares its statements and the database warms its caches.
constexpr int kWarmUpRate = 100, kWarmUpSeconds = 3;

struct Outcome {
    int best_rate = 0; // 0: not even the first step held
    Figures at_best;
};

void print_row(int rate, const Figures& f) {
    std::printf("  %5d msg/s  agent p50 %6.1f p99 %7.1f max %7.1f ms | echo p99 %7.1f ms | lost %zu"
                " (refused %zu) | instances %4.0f us/msg  %s\n",
                rate, f.to_agent.p50, f.to_agent.p99, f.to_agent.max, f.echo.p99, f.lost, f.refused,
                f.service_us_per_message, f.holds(kAimP99Ms) ? "holds" : "does not hold");
    std::fflush(stdout);
}

// Steps the rate up on one deployment until a step does not hold.
Outcome highest_rate(const char* name, const std::function<std::unique_ptr<Deployment>()>& make,
                     int seconds) {
    std::printf("%s\n", name);
    std::fflush(stdout);
    Outcome outcome;
    try {
        auto deployment = make();
        Scene scene(deployment->endpoints(), deployment->agent_tokens(1));
        scene.open_loop(kWarmUpRate, kWarmUpSeconds);
        for (int rate : kRates) {
            Figures f = scene.open_loop(rate, seconds);
            print_row(rate, f);
            if (!f.holds(kAimP99Ms)) break;
            outcome = {rate, f};
        }
    } catch (const std::exception& e) {
        std::printf("  failed: %s\n", e.what());
    }
    return outcome;
}

} // namespace

int main() {
    if (sodium_init() < 0) return 1;
    const std::string binary = yanchu::test::built_server_binary();
    const int seconds = env_int("LIVE_SECONDS", 10);
    const char* given = std::getenv("YANCHU_TEST_POSTGRES");
    const std::string postgres_server = given ? given : "";
    unsetenv("YANCHU_TEST_POSTGRES"); // the first deployment is on SQLite
    bool raised = raise_priority();
    std::printf("%d visitors queued, 1 agent listening, %d s per step, latency from the time a"
                " send was due%s\n",
                kVisitors, seconds, raised ? ", services and client at nice -10" : "");
    std::printf("aim: the highest rate each deployment holds with p99 send->agent <= %.0f ms and"
                " nothing lost\n\n",
                kAimP99Ms);

    struct Deployed {
        const char* name;
        bool on_postgres;
        std::function<std::unique_ptr<Deployment>()> make;
    };
    const Deployed deployments[] = {
        {"one instance, SQLite", false, [&] { return std::make_unique<OneInstance>(binary); }},
        {"one instance, PostgreSQL", true, [&] { return std::make_unique<OneInstance>(binary); }},
        {"two instances behind nginx, PostgreSQL", true,
         [&] { return std::make_unique<TwoInstances>(binary, true); }},
        {"two instances, visitors on one, agent on the other (relay)", true,
         [&] { return std::make_unique<TwoInstances>(binary, false); }},
    };
    struct Row {
        const char* name;
        Outcome outcome;
    };
    std::vector<Row> rows;
    const char* only = std::getenv("LIVE_ONLY");
    std::unique_ptr<ThrowawayPostgres> postgres;
    for (const Deployed& d : deployments) {
        if (only && std::string(d.name).find(only) == std::string::npos) continue;
        if (d.on_postgres && !postgres)
            postgres = std::make_unique<ThrowawayPostgres>(postgres_server);
        rows.push_back({d.name, highest_rate(d.name, d.make, seconds)});
    }
    postgres.reset();

    std::printf("\n%-60s %14s %22s\n", "deployment", "highest rate", "agent p50 / p99 there");
    for (const Row& r : rows) {
        if (r.outcome.best_rate == 0) {
            std::printf("%-60s %14s %22s\n", r.name, "none", "-");
            continue;
        }
        std::printf("%-60s %8d msg/s %10.1f / %5.1f ms\n", r.name, r.outcome.best_rate,
                    r.outcome.at_best.to_agent.p50, r.outcome.at_best.to_agent.p99);
    }
    return 0;
}
