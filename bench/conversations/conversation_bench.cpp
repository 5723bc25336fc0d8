// Bounded run: kVisitors visitors, each in a conversation held by one of kAgents agents, send
// kMessagesPerVisitor messages each over their sockets; every message must reach its agent's
// socket as one `new_message`. Prints throughput, p50/p99 latency and lost/duplicated counts.
//
//   bench_conversations [yanchu-server ...]
// runs the same scenario against each executable given (default: this build's), one after the
// other on the same machine, so an older build and this one are measured in one run.
#include "service_bench.hpp"
#include "service_fixture.hpp"

#include <algorithm>
#include <cstdio>
#include <glib.h>
#include <map>
#include <memory>
#include <sodium.h>

using namespace yanchu;
using namespace yanchu::test;
using namespace yanchu::bench;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kVisitors = 200;
constexpr int kAgents = 10;
constexpr int kMessagesPerVisitor = 20;
constexpr auto kDeadline = std::chrono::seconds(60);

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Figures {
    std::size_t total = 0, arrived = 0, duplicated = 0;
    double elapsed_ms = 0, p50 = 0, p99 = 0;
    double service_cpu_ms = 0, client_cpu_ms = 0;
};

// Runs the scenario against `binary`; false when the set-up failed.
bool run(const std::string& binary, Figures& out) {
    std::filesystem::path dir = make_seeded_data_dir();
    ServiceProcess service(dir, loopback_service_args(binary));
    service.use_binary(binary);
    service.start();
    HttpClient http(service.base_url());
    std::string ws_base = "ws://127.0.0.1:" + std::to_string(service.port());

    std::vector<std::string> tokens = make_agents(database_location(dir), kAgents);
    std::vector<std::unique_ptr<WsClient>> agents;
    for (const auto& token : tokens) {
        agents.push_back(std::make_unique<WsClient>());
        if (agents.back()->connect(ws_base + "/api/agent/ws/agent?token=" + token) != 101)
            return false;
    }

    std::vector<std::string> sessions;
    std::vector<std::unique_ptr<WsClient>> visitors;
    for (int v = 0; v < kVisitors; ++v) {
        auto r = http.post_json("/api/chat/session", {{"source", "http://bench/chat"},
                                                      {"client_id", "bench" + std::to_string(v)},
                                                      {"lang", "zh"}});
        sessions.push_back(r.json()["session_id"]);
        visitors.push_back(std::make_unique<WsClient>());
        if (visitors.back()->connect(ws_base + "/api/ws/chat/" + sessions.back()) != 101)
            return false;
        visitors.back()->send({{"type", "transfer"}});
        visitors.back()->receive();
        auto accepted = http.post_json("/api/agent/accept", {{"session_id", sessions.back()}},
                                       tokens[static_cast<std::size_t>(v % kAgents)]);
        if (accepted.status != 200) return false;
    }
    // Drop the set-up events.
    for (int round = 0; round < 50; ++round) {
        g_main_context_iteration(nullptr, FALSE);
        for (auto& a : agents)
            while (a->receive(std::chrono::milliseconds(0))) {
            }
        for (auto& v : visitors)
            while (v->receive(std::chrono::milliseconds(0))) {
            }
    }

    std::map<std::string, Clock::time_point> sent;
    std::map<std::string, int> received;
    std::vector<double> latencies;
    std::size_t arrived = 0;
    // The client waits in poll() for its sockets instead of spinning, so that it leaves the
    // cores to the service; the timer only bounds each wait.
    guint wake = g_timeout_add(
        20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    auto drain = [&] {
        g_main_context_iteration(nullptr, TRUE);
        for (auto& a : agents)
            while (auto frame = a->receive(std::chrono::milliseconds(0))) {
                if ((*frame)["type"] != "new_message") continue;
                std::string tag = (*frame)["content"];
                auto it = sent.find(tag);
                if (it == sent.end()) continue;
                if (received[tag]++ == 0) {
                    ++arrived;
                    latencies.push_back(ms(Clock::now() - it->second));
                }
            }
    };
    // Rounds: every visitor sends one message, then the round must arrive before the next, so
    // the latency is that of 200 concurrent conversations rather than of one long backlog.
    double service_cpu = cpu_ms(service.pid()), client_cpu = cpu_ms(0);
    auto start = Clock::now();
    for (int m = 0; m < kMessagesPerVisitor && Clock::now() - start < kDeadline; ++m) {
        for (int v = 0; v < kVisitors; ++v) {
            std::string tag = "m" + std::to_string(v) + "-" + std::to_string(m);
            sent[tag] = Clock::now();
            visitors[static_cast<std::size_t>(v)]->send({{"type", "message"}, {"content", tag}});
        }
        while (arrived < sent.size() && Clock::now() - start < kDeadline)
            drain();
    }
    const std::size_t total = static_cast<std::size_t>(kVisitors) * kMessagesPerVisitor;
    auto elapsed = Clock::now() - start;
    service_cpu = cpu_ms(service.pid()) - service_cpu;
    client_cpu = cpu_ms(0) - client_cpu;
    g_source_remove(wake);
    // A short grace period so late duplicates would still be counted.
    auto grace = Clock::now();
    while (Clock::now() - grace < std::chrono::milliseconds(500)) {
        g_main_context_iteration(nullptr, FALSE);
        for (auto& a : agents)
            while (auto frame = a->receive(std::chrono::milliseconds(0)))
                if ((*frame)["type"] == "new_message") ++received[(*frame)["content"]];
    }
    std::size_t duplicated = 0;
    for (auto& [tag, n] : received)
        duplicated += n > 1 ? static_cast<std::size_t>(n - 1) : 0;

    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(p * latencies.size()))];
    };
    out = {total, arrived, duplicated, ms(elapsed), pct(0.50), pct(0.99), service_cpu, client_cpu};
    agents.clear();
    visitors.clear();
    service.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    std::vector<std::string> binaries(argv + 1, argv + argc);
    if (binaries.empty()) binaries.push_back(yanchu::test::built_server_binary());
    std::printf("visitors %d, agents %d, messages %d per visitor\n", kVisitors, kAgents,
                kMessagesPerVisitor);
    std::printf("aim: p99 <= 20 ms, throughput >= 2x the first build's\n");
    bool sound = true;
    double first_throughput = 0;
    for (const std::string& binary : binaries) {
        Figures f;
        if (!run(binary, f)) {
            std::printf("%s: set-up failed\n", binary.c_str());
            sound = false;
            continue;
        }
        double throughput = f.arrived / (f.elapsed_ms / 1000.0);
        if (first_throughput == 0) first_throughput = throughput;
        std::printf("%s\n  delivered %zu of %zu, lost %zu, duplicated %zu\n", binary.c_str(),
                    f.arrived, f.total, f.total - f.arrived, f.duplicated);
        std::printf("  throughput %.0f messages/s over %.0f ms (%.2fx the first)\n", throughput,
                    f.elapsed_ms, throughput / first_throughput);
        std::printf("  visitor-to-agent latency p50 %.1f ms, p99 %.1f ms\n", f.p50, f.p99);
        std::printf("  CPU: service %.0f ms (%.0f us per message), this client %.0f ms (%.0f%% of"
                    " the run)\n",
                    f.service_cpu_ms, 1000.0 * f.service_cpu_ms / std::max<double>(1, f.arrived),
                    f.client_cpu_ms, 100.0 * f.client_cpu_ms / f.elapsed_ms);
        sound = sound && f.arrived == f.total && f.duplicated == 0;
    }
    return sound ? 0 : 1;
}
