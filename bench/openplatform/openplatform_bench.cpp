// How fast sensitive words are found (10,000 words, one pass per message) and how fast
// webhook notices leave through the jobs to a receiver on loopback.
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/jobs.hpp"
#include "core/json_body.hpp"
#include "core/outbound_http.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "loopback_server.hpp"
#include "service_fixture.hpp"
#include "settings/word_matcher.hpp"
#include "webhooks/webhooks.hpp"

#include <chrono>
#include <cstdio>
#include <random>
#include <sodium.h>

using namespace yanchu;
using Clock = std::chrono::steady_clock;

namespace {

// A lead byte of 0xE0 or above is taken as a three-byte UTF-8 character and anything else as one
// byte, so kChars holds one character per element.
const std::vector<std::string> kChars = [] {
    const char* text = "退款货物流发票价格订单支付账号密码登录注册会员优惠券活动快递地址修改取消"
                       "申请多久到账怎么如何什么时候可以吗是否能不能开通续费套餐升级客服人工电话";
    std::vector<std::string> out;
    for (const char* p = text; *p;) {
        int len = (static_cast<unsigned char>(*p) >= 0xE0) ? 3 : 1;
        out.emplace_back(p, len);
        p += len;
    }
    return out;
}();

// Draws a length in [min_len, max_len] inclusive, then that many characters uniformly from kChars;
// phrase(rng, 3, 5) gives three to five characters.
std::string phrase(std::mt19937& rng, int min_len, int max_len) {
    std::uniform_int_distribution<int> len(min_len, max_len);
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string s;
    for (int i = len(rng); i > 0; --i)
        s += kChars[pick(rng)];
    return s;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void bench_matching() {
    // The fixed seed makes the same words and messages on every run, so runs can be compared.
    std::mt19937 rng(7);
    std::vector<std::string> words;
    for (int i = 0; i < 10000; ++i)
        words.push_back(phrase(rng, 3, 5));
    auto build_start = Clock::now();
    // Only the matcher's construction counts as build time.
    WordMatcher matcher(words);
    double build = seconds_since(build_start);
    std::vector<std::string> messages;
    for (int i = 0; i < 2000; ++i)
        messages.push_back(phrase(rng, 20, 120));
    std::size_t hits = 0;
    const int rounds = 10;
    auto start = Clock::now();
    // 10 rounds over 2,000 messages make 20,000 find calls; the printed rate is 20,000 divided by
    // the seconds taken, and hits is printed so the results are used.
    for (int r = 0; r < rounds; ++r)
        for (const std::string& m : messages)
            hits += matcher.find(m).size();
    double took = seconds_since(start);
    std::printf("sensitive words: 10000 words built in %.1f ms; %.0f messages/s (20-120 chars,"
                " %zu hits)\n",
                build * 1000, rounds * messages.size() / took, hits);
}

void bench_webhooks() {
    auto dir = test::make_temp_dir("bench-webhooks");
    db::Database db((dir / "yanchu.db").string());
    migrate(db);
    App app{Options{}, db, {}};
    app.options.data_dir = dir;
    // Turned on before the webhook aimed at the loopback receiver is created and fired.
    allow_private_targets(true);
    test::LoopbackServer receiver;
    receiver.route("/hook", {200, "ok"});
    db.execute("INSERT INTO tenants(name) VALUES('基准')");
    std::int64_t tenant = db.last_insert_id();
    create_webhook(
        app, tenant,
        webhook_fields(JsonBody(
            {{"name", "bench"}, {"url", receiver.url("/hook")}, {"secret", "bench-secret"}})));
    // Dispatches whatever is already pending before the clock starts, so it is not counted in the
    // timing.
    dispatch_events(app);
    const int notices = 2000;
    const int batch = 500; // under the outbound client's waiting places per company
    auto start = Clock::now();
    // Four batches of 500: each batch's events are written in one transaction, dispatched, their
    // jobs run, and the main loop is iterated until no job waits.
    for (int sent = 0; sent < notices; sent += batch) {
        {
            db::Transaction tx(db);
            for (int i = sent; i < sent + batch; ++i)
                emit_event(db, tenant, "session.created", {{"session_id", std::to_string(i)}});
            tx.commit();
        }
        dispatch_events(app);
        run_due_jobs(app);
        // Deliveries wait for their answers on this thread's main loop.
        while (waiting_jobs() > 0)
            g_main_context_iteration(nullptr, TRUE);
    }
    // Prints only when fewer than 2,000 notices arrived; the timing line is printed either way.
    if (receiver.seen().size() < static_cast<std::size_t>(notices))
        std::printf("webhooks: stalled at %zu\n", receiver.seen().size());
    double took = seconds_since(start);
    std::printf("webhooks: %d signed notices delivered in %.2f s: %.0f notices/s (loopback,"
                " at most 8 at a time)\n",
                notices, took, notices / took);
    // The error-code overload keeps a failed cleanup from throwing at the end of the run.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Prints the first line of /proc/loadavg so a busy machine shows next to the figures; nothing is
// printed if the file cannot be opened.
void print_load() {
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128];
        if (std::fgets(line, sizeof line, f)) std::printf("load average: %s", line);
        std::fclose(f);
    }
}

} // namespace

int main() {
    // libsodium is initialised before anything else; a failure ends the run with status 1.
    if (sodium_init() < 0) return 1;
    bench_matching();
    bench_webhooks();
    print_load();
    return 0;
}
