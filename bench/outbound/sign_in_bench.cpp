// Sign-in latency (p50, p99 of sequential sign-ins) on a quiet service, while two flow debug
// runs wait on a target that accepts and never answers, and while 12 callers from another
// address ask for text-to-speech without pause.
//   bench_outbound [yanchu-server]   (another build to compare; default: this build's)
#include "outbound_targets.hpp"
#include "service_fixture.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <sodium.h>
#include <thread>

using namespace yanchu::test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSignIns = 40;
constexpr double kAimMs = 500;

struct Figures {
    double p50 = 0, p99 = 0;
    int count = 0;
};

// Signs in up to kSignIns times while `go_on` holds.
Figures sign_ins(HttpClient& http, const std::function<bool()>& go_on) {
    std::vector<double> ms;
    while (static_cast<int>(ms.size()) < kSignIns && go_on()) {
        auto start = Clock::now();
        auto r = http.post_json("/api/login", {{"username", "admin"}, {"password", "admin123"}});
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (r.status != 200) std::printf("  sign-in answered %d: %s\n", r.status, r.body.c_str());
    }
    std::sort(ms.begin(), ms.end());
    Figures f;
    f.count = static_cast<int>(ms.size());
    if (ms.empty()) return f;
    f.p50 = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, static_cast<std::size_t>(ms.size() * 0.99))];
    return f;
}

void print(const char* what, const Figures& f) {
    std::printf("%-44s p50 %7.0f ms  p99 %7.0f ms  (%d sign-ins; aim: p99 under %.0f ms)\n", what,
                f.p50, f.p99, f.count, kAimMs);
}

} // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    std::filesystem::path dir = make_seeded_data_dir();
    ServiceProcess service(dir, {"--allow-private-targets", "--unlimited-address", "127.0.0.1"});
    if (argc > 1) service.use_binary(argv[1]);
    service.start();
    HttpClient http(service.base_url());
    print("quiet:", sign_ins(http, [] { return true; }));

    // Two outside calls hang until their 30 s time-out.
    SilentListener listener;
    std::string admin =
        http.post_json("/api/login", {{"username", "admin"}, {"password", "admin123"}})
            .json()["token"];
    auto flow = http.post_json("/api/flows", api_flow_body(listener.url("/slow"), 30), admin);
    const std::string debug =
        "/api/flows/" + std::to_string(flow.json()["id"].get<long>()) + "/debug";
    std::atomic<int> answered{0};
    std::vector<std::thread> hanging;
    for (int i = 0; i < 2; ++i)
        hanging.emplace_back([&] {
            HttpClient client(service.base_url());
            client.post_json(debug, {{"text", "查订单"}}, admin);
            ++answered;
        });
    auto until = Clock::now() + std::chrono::seconds(10);
    while (listener.take_connections() < 2 && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    print("while 2 outside calls hang:", sign_ins(http, [&] { return answered.load() == 0; }));
    listener.hang_up();
    for (auto& t : hanging)
        t.join();

    // Twelve callers from another address read aloud without pause.
    std::atomic<bool> stop{false};
    std::vector<std::thread> speakers;
    for (int i = 0; i < 12; ++i)
        speakers.emplace_back([&] {
            HttpClient client(service.base_url(), "127.0.0.2");
            while (!stop.load())
                client.post_json("/api/voice/tts",
                                 {{"text", "您好，欢迎致电砚川云，请问有什么可以帮您？"}});
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    print("while 12 callers ask for speech:", sign_ins(http, [] { return true; }));
    stop = true;
    for (auto& t : speakers)
        t.join();

    service.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
