// Knowledge retrieval through the search index, on a migrated database without a service.
#include "core/accounts.hpp"
#include "core/search.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "service_fixture.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace yanchu {
namespace {

// Fixture backed by a migrated database with no service running: entries go in through plain SQL
// and are searched with search_knowledge directly, so each test sees exactly the rows it inserts.
class SearchTest : public ::testing::Test {
  protected:
    // Each test gets a fresh data dir, which on PostgreSQL also means a fresh database. Two
    // tenants are created so that isolation between companies can be checked.
    void SetUp() override {
        dir_ = test::make_empty_data_dir("search");
        db_ = std::make_unique<db::Database>(test::database_location(dir_));
        migrate(*db_);
        tenant = create_tenant(*db_, "甲公司", "pro");
        other = create_tenant(*db_, "乙公司", "pro");
    }
    // The connection is closed before drop_test_database, which drops the PostgreSQL database when
    // one is configured. Errors from removing the directory are ignored through the error_code.
    void TearDown() override {
        db_.reset();
        test::drop_test_database(dir_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // in_tenant 0 selects the fixture's own tenant, and an empty bot inserts a NULL bot_id, which
    // makes a global entry. The answer is the question with the "答：" prefix. Returns the new row
    // id.
    std::int64_t entry(const std::string& question, std::optional<std::int64_t> bot = {},
                       std::int64_t in_tenant = 0, bool active = true) {
        db_->execute("INSERT INTO knowledge(tenant_id, question, answer, bot_id, active)"
                     " VALUES(?, ?, ?, ?, ?)",
                     in_tenant ? in_tenant : tenant, question, "答：" + question, bot, active);
        return db_->last_insert_id();
    }

    // Keeps the hit ids in the order search_knowledge returns them: at most 10 hits, and by
    // default only those scoring at least 0.5.
    std::vector<std::int64_t> ids(const KnowledgeScope& scope, const std::string& question,
                                  double min_score = 0.5) {
        std::vector<std::int64_t> out;
        for (const auto& hit : search_knowledge(*db_, scope, question, 10, min_score))
            out.push_back(hit.id);
        return out;
    }

    // The first test shows the three scopes: global() only reaches entries without a bot, bot(id)
    // only reaches that bot's entries, and any() reaches every owner in the tenant.
    KnowledgeScope global() const { return KnowledgeScope{tenant, std::nullopt, false}; }
    KnowledgeScope bot(std::int64_t id) const { return KnowledgeScope{tenant, id, false}; }
    KnowledgeScope any() const { return KnowledgeScope{tenant, std::nullopt, true}; }

    db::Database& db() { return *db_; }
    std::int64_t tenant = 0;
    std::int64_t other = 0;

  private:
    std::filesystem::path dir_;
    std::unique_ptr<db::Database> db_;
};

// Only three of the five rows may ever answer. With any(), the global entry and bot1 both score
// 1.0 (bot1's first phrasing equals the question once "？" is dropped), so the older global entry
// wins the tie. bot2 scores 6/7 ≈ 0.857 because the question lies inside its phrasing.
TEST_F(SearchTest, ScopeDecidesWhichEntriesMayAnswer) {
    auto global_entry = entry("退款多久到账");
    auto bot1_entry = entry("退款多久到账？\n退款进度", 1);
    auto bot2_entry = entry("退款多久到账呢", 2);
    entry("退款多久到账", std::nullopt, other);                 // another company
    entry("退款多久到账", std::nullopt, 0, /*active=*/false); // switched off

    struct Case {
        const char* name;
        KnowledgeScope scope;
        std::vector<std::int64_t> expected;
    };
    for (const Case& c : {
             Case{"global", global(), {global_entry}},
             Case{"bot 1", bot(1), {bot1_entry}},
             Case{"bot 2", bot(2), {bot2_entry}},
             Case{"bot without entries", bot(3), {}},
             Case{"any owner", any(), {global_entry, bot1_entry, bot2_entry}},
         })
        EXPECT_EQ(ids(c.scope, "退款多久到账"), c.expected) << c.name;
}

// The expected scores are exact 1.0, same_as_exact 1.0 (it loses the tie by being newer), inside
// 0.6 + 0.4 × 4/6 ≈ 0.867 and longer 6/9 ≈ 0.667. All of them clear the default 0.5. The unrelated
// entry never matches.
TEST_F(SearchTest, RanksByTheMatchingRuleWithTiesToTheLongerPhrasingThenTheOlderEntry) {
    auto inside = entry("申请退款");            // the phrasing inside the question: 0.6 + 0.4 × 4/6
    auto exact = entry("其他问题\n如何申请退款"); // equal: 1.0
    auto longer = entry("如何申请退款的流程");    // the question inside it: 6/9
    auto same_as_exact = entry("如何申请退款");  // equal too, newer
    auto unrelated = entry("营业时间是什么时候");
    EXPECT_EQ(ids(global(), "如何申请退款？"),
              (std::vector<std::int64_t>{exact, same_as_exact, inside, longer}));
    // Raising min_score to 0.9 drops inside (0.867) and longer (0.667), which leaves only the two
    // equal phrasings.
    EXPECT_EQ(ids(global(), "如何申请退款", 0.9), (std::vector<std::int64_t>{exact, same_as_exact}));
    (void)unrelated;
}

// The last case follows the same formula against the 9-character question: long_refund 0.6 + 0.4 ×
// 6/9 ≈ 0.867, ahead of two at 0.6 + 0.4 × 2/9 ≈ 0.689.
TEST_F(SearchTest, ShortQuestionsAndShortPhrasings) {
    auto two = entry("退款");
    auto one = entry("a");
    auto long_refund = entry("如何申请退款");
    struct Case {
        const char* question;
        std::vector<std::int64_t> expected;
    };
    for (const Case& c : {
             Case{"退款", {two}},               // two characters: only a phrasing it equals
             Case{"退款！", {two}},             // punctuation does not count
             Case{"A", {one}},                  // one character, any case
             Case{"b", {}},                     //
             Case{"我想退款", {two}},           // a two-character phrasing inside a question
             Case{"请问如何申请退款呢", {long_refund, two}},
         })
        EXPECT_EQ(ids(global(), c.question), c.expected) << c.question;
}

// Full-width letters, upper case, "?" on the entry side and "-" or "," on the question side must
// all normalise away before matching.
TEST_F(SearchTest, NormalisesWidthCaseAndPunctuationOnBothSides) {
    auto id = entry("How much does it cost?");
    EXPECT_EQ(ids(global(), "ＨＯＷ much does it COST"), (std::vector<std::int64_t>{id}));
    EXPECT_EQ(ids(global(), "how-much, does it cost"), (std::vector<std::int64_t>{id}));
}

// The search has to reflect each write at once: a changed question, an active flag turned off and
// back on, and a deleted row. No explicit reindex step is called.
TEST_F(SearchTest, IndexFollowsEveryWrite) {
    auto id = entry("发票怎么开");
    db().execute("UPDATE knowledge SET question = ? WHERE id = ?", "忘记密码怎么办", id);
    EXPECT_TRUE(ids(global(), "发票怎么开").empty());
    EXPECT_EQ(ids(global(), "忘记密码怎么办"), (std::vector<std::int64_t>{id}));
    // hit_count changes in the same statement as active, so a write to an unrelated column must
    // not stop the active change from taking effect.
    db().execute("UPDATE knowledge SET hit_count = hit_count + 1, active = 0 WHERE id = ?", id);
    EXPECT_TRUE(ids(global(), "忘记密码怎么办").empty());
    db().execute("UPDATE knowledge SET active = 1 WHERE id = ?", id);
    EXPECT_EQ(ids(global(), "忘记密码怎么办"), (std::vector<std::int64_t>{id}));
    db().execute("DELETE FROM knowledge WHERE id = ?", id);
    EXPECT_TRUE(ids(global(), "忘记密码怎么办").empty());
}

// The insert leaves out bot_id and active, so this hit depends on the column defaults producing an
// active global entry. The score is 1.0 because the trailing "？" is normalised away.
TEST_F(SearchTest, HitCarriesTheEntry) {
    db().execute("INSERT INTO knowledge(tenant_id, question, answer, attachment)"
                 " VALUES(?, '发票怎么开', '在控制台申请', '/uploads/kb/a.pdf')",
                 tenant);
    auto hits = search_knowledge(db(), global(), "发票怎么开？");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].question, "发票怎么开");
    EXPECT_EQ(hits[0].answer, "在控制台申请");
    EXPECT_EQ(hits[0].attachment, "/uploads/kb/a.pdf");
    EXPECT_DOUBLE_EQ(hits[0].score, 1.0);
}

} // namespace
} // namespace yanchu
