// Open loop: visitors in queued conversations send messages at a constant rate, each send due at
// its own time whatever the answers do, while agents listen on their sockets. Measures, from
// the time a send was due, the latency to every agent's `new_message` frame and to the
// visitor's echo (p50, p99, max), messages lost, the service's CPU per message and this
// client's own CPU share.
//
//   bench_live_latency [yanchu-server ...]
// runs every case against each executable given (default: this build's), the builds taking
// turns case by case, so an older build and this one are measured in one run on the same
// machine. LIVE_SECONDS sets each measured stretch (default 10), LIVE_AGENTS the agents
// (default 1), LIVE_ONLY=<case name> runs one case (for profiling).
//
// On a shared machine the service and this client ask for a higher scheduling priority (root
// only; elsewhere they run as they are), so the figures are the service's rather than the
// neighbours'.
// The scene and its client are in live_scene.hpp; bench_live_deployments runs the same loop on
// one instance and on several.
#include "deployments.hpp"
#include "live_scene.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sodium.h>

using namespace yanchu::bench;

namespace {

constexpr std::size_t kHistoryMessages = 40000;
// Messages in flight while the history is written (that stretch is not measured).
constexpr std::size_t kHistoryWindow = 400;

struct Case {
    const char* name;
    int rate;
    bool history;
    double aim_p99_ms; // 0: no aim
};

void print(const std::string& build, const Figures& f, double aim) {
    std::printf(
        "  %-28s agent p50 %5.1f p99 %6.1f max %6.1f ms | echo p50 %5.1f p99 %6.1f max "
        "%6.1f ms | lost %zu, refused %zu | service %4.0f us/msg | client CPU %.2f | WAL %.1f MB",
        build.c_str(), f.to_agent.p50, f.to_agent.p99, f.to_agent.max, f.echo.p50, f.echo.p99,
        f.echo.max, f.lost, f.refused, f.service_us_per_message, f.client_cpu_share, f.wal_mb);
    if (aim > 0)
        std::printf("  (aim p99 <= %.0f ms, nothing lost: %s)", aim,
                    f.holds(aim) ? "met" : "MISSED");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    std::vector<std::string> binaries(argv + 1, argv + argc);
    if (binaries.empty()) binaries.push_back(yanchu::test::built_server_binary());
    const int seconds = env_int("LIVE_SECONDS", 10);
    bool raised = raise_priority();
    const int agents = env_int("LIVE_AGENTS", 1);
    std::printf("%d visitors queued, %d agent(s) listening, %d s per case, latency from the time a"
                " send was due%s\n",
                kVisitors, agents, seconds, raised ? ", service and client at nice -10" : "");
    std::printf("aims: p99 send->agent <= 20 ms at 1,000 msg/s (fresh and after %zu messages),"
                " <= 50 ms at 2,000 msg/s, nothing lost; service CPU per message lower than the"
                " first build's\n",
                kHistoryMessages);
    const Case cases[] = {
        {"200 msg/s", 200, false, 0},
        {"500 msg/s", 500, false, 0},
        {"1,000 msg/s", 1000, false, 20},
        {"2,000 msg/s", 2000, false, 50},
        {"1,000 msg/s after 40,000 messages", 1000, true, 20},
    };
    bool sound = true;
    const char* only = std::getenv("LIVE_ONLY");
    for (const Case& c : cases) {
        if (only && std::strcmp(c.name, only) != 0) continue;
        std::printf("%s\n", c.name);
        for (const std::string& binary : binaries) {
            try {
                OneInstance service(binary);
                Scene scene(service.endpoints(), service.agent_tokens(agents));
                if (c.history) scene.write_history(kHistoryMessages, kHistoryWindow);
                Figures f = scene.open_loop(c.rate, seconds);
                print(binary, f, c.aim_p99_ms);
                sound = sound && f.lost == 0;
            } catch (const std::exception& e) {
                std::printf("  %s: failed: %s\n", binary.c_str(), e.what());
                sound = false;
            }
            std::fflush(stdout);
        }
    }
    return sound ? 0 : 1;
}
