// Knowledge retrieval latency through the search index, and the speed of the CSV import.
#include "core/accounts.hpp"
#include "core/csv.hpp"
#include "core/search.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "knowledge/entries.hpp"
#include "service_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace yanchu;
using Clock = std::chrono::steady_clock;

namespace {

// Common characters of customer questions, so phrasings overlap the way real ones do.
const std::vector<std::string> kChars = [] {
    const char* text = "退款货物流发票价格订单支付账号密码登录注册会员优惠券活动快递地址修改取消"
                       "申请多久到账怎么如何什么时候可以吗是否能不能开通续费套餐升级客服人工电话"
                       "营业时间门店预约安装维修保修换新质量问题尺码颜色库存发货签收评价积分兑换";
    std::vector<std::string> out;
    for (const char* p = text; *p;) {
        int len = (static_cast<unsigned char>(*p) >= 0xE0) ? 3 : 1;
        out.emplace_back(p, len);
        p += len;
    }
    return out;
}();

std::string phrase(std::mt19937& rng, int min_len, int max_len) {
    std::uniform_int_distribution<int> len(min_len, max_len);
    std::uniform_int_distribution<std::size_t> pick(0, kChars.size() - 1);
    std::string s;
    for (int i = len(rng); i > 0; --i)
        s += kChars[pick(rng)];
    return s;
}

// Appends rows numbered `from` to `to - 1` in one transaction and returns only each row's first
// phrasing, in order. Row i stores i % 3 extra phrasings on further lines (row 5 gets two), so
// some stored questions hold several phrasings while the search is asked for only the first.
std::vector<std::string> fill(db::Database& db, std::int64_t tenant, int from, int to,
                              std::mt19937& rng) {
    std::vector<std::string> questions;
    db::Transaction tx(db);
    for (int i = from; i < to; ++i) {
        std::string q = phrase(rng, 6, 14);
        std::string all = q;
        for (int extra = i % 3; extra > 0; --extra)
            all += "\n" + phrase(rng, 4, 10);
        db.execute("INSERT INTO knowledge(tenant_id, question, answer) VALUES(?, ?, ?)", tenant,
                   all, "答案 " + std::to_string(i));
        questions.push_back(q);
    }
    tx.commit();
    return questions;
}

// Takes its own copy, sorts it and picks index floor(p·(n−1)) without interpolating: for 2,000
// samples p 0.5 gives index 999 and p 0.99 gives 1979. `v` must hold at least one value.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

} // namespace

// Figures from a busy machine mean little; print how busy it was.
void print_load() {
    // Prints nothing where /proc/loadavg cannot be opened; fgets keeps the line's newline, so the
    // format adds none.
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f)) std::printf("load average: %s", line);
        std::fclose(f);
    }
}

int main() {
    print_load();
    auto dir = test::make_temp_dir("bench-knowledge");
    {
        // The scope closes the database before its directory is removed below.
        db::Database db((dir / "yanchu.db").string());
        migrate(db);
        std::int64_t tenant = create_tenant(db, "基准公司", "enterprise");
        // A fixed seed, so every run stores and asks the same phrases.
        std::mt19937 rng(7);
        std::vector<std::string> known;
        int filled = 0;
        std::printf("retrieval (one company, search_knowledge, 2,000 questions each: half asked\n"
                    "as stored with a few characters around them, half random)\n");
        // The sizes are cumulative: each step adds only rows from `filled` up to `size` (9,000 at
        // the second step), and `known` grows with them.
        for (int size : {1000, 10000, 100000}) {
            auto more = fill(db, tenant, filled, size, rng);
            known.insert(known.end(), more.begin(), more.end());
            filled = size;
            std::vector<double> ms;
            int answered = 0;
            std::uniform_int_distribution<std::size_t> pick(0, known.size() - 1);
            for (int i = 0; i < 2000; ++i) {
                // Odd rounds ask a stored phrasing with a prefix and suffix around it; even rounds
                // ask 4 to 16 random characters, which may or may not match anything.
                std::string q = (i % 2) ? "请问" + known[pick(rng)] + "呢" : phrase(rng, 4, 16);
                auto start = Clock::now();
                auto hits = search_knowledge(db, KnowledgeScope{tenant, std::nullopt, false}, q, 1);
                // Only the search call is timed; building the query string is not.
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                answered += hits.empty() ? 0 : 1;
            }
            std::printf("  %6d entries: p50 %.3f ms  p99 %.3f ms  (answered %d of 2000)\n", size,
                        percentile(ms, 0.5), percentile(ms, 0.99), answered);
        }
        // The import: 10,000 new rows with two phrasings each, one file, one transaction, as the
        // route runs it (duplicate checks, quota, index triggers included).
        std::int64_t importer = create_tenant(db, "导入公司", "enterprise");
        // A UTF-8 byte-order mark starts the file, then the header row.
        std::string file = "\xEF\xBB\xBF" + csv_line({"问题", "答案", "分类"});
        // Each question holds an embedded newline and each answer a comma, so csv_line has to
        // quote both. The numbered prefix keeps the questions distinct from one another.
        for (int i = 0; i < 10000; ++i)
            file += csv_line({"导入问题" + std::to_string(i) + phrase(rng, 4, 10) + "\n" +
                                  phrase(rng, 6, 12),
                              "答案，含逗号 " + std::to_string(i), "导入"});
        // The timing includes the commit.
        auto start = Clock::now();
        db::Transaction tx(db);
        AddResult result = import_knowledge_csv(db, importer, file);
        tx.commit();
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Rows per second divides all 10,000 rows by the time, skipped rows included.
        std::printf("CSV import: %d rows imported, %d skipped in %.2f s: %.0f rows/s\n",
                    result.imported, result.skipped, seconds, 10000 / seconds);
    }
    // With an error_code, a failed removal is ignored rather than thrown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
