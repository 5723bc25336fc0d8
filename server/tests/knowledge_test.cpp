// Bots, knowledge entries, the CSV import and templates through the running service.
#include "service_fixture.hpp"

#include <glib.h>

namespace yanchu::test {
namespace {

// Fixture with sessions for both companies' administrators. The helpers use the first
// administrator whenever no token is passed.
class Knowledge : public ServiceTest {
  protected:
    void SetUp() override {
        ServiceTest::SetUp();
        admin = token_for("admin");
        admin_b = token_for("admin_b");
    }

    // value("id", 0) yields 0 when the reply has no id, so a failed create returns 0 after EXPECT
    // has reported it.
    std::int64_t create_bot(const nlohmann::json& body, const std::string& token = "") {
        auto r = http().post_json("/api/bots", body, token.empty() ? admin : token);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json().value("id", std::int64_t{0});
    }

    std::int64_t create_entry(const nlohmann::json& body, const std::string& token = "") {
        auto r = http().post_json("/api/admin/knowledge", body, token.empty() ? admin : token);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json().value("id", std::int64_t{0});
    }

    // A linear scan that returns JSON null when the id is absent. Tests use that null to show a
    // record was deleted or never visible.
    nlohmann::json find(const nlohmann::json& list, std::int64_t id) {
        for (const auto& item : list)
            if (item["id"] == id) return item;
        return nullptr;
    }

    // Sends the bytes unchanged as multipart field "file", named kb.csv with type text/csv, so
    // encoding tests control every byte.
    HttpResult import_csv(const std::string& bytes, const std::string& token = "") {
        return http().post_multipart("/api/admin/knowledge/import", "file", "kb.csv", bytes,
                                     "text/csv", token.empty() ? admin : token);
    }

    // Counts rows directly in the database rather than through the API. This lets the import and
    // quota tests prove that nothing at all was written.
    std::int64_t count_knowledge(const std::string& tenant) {
        auto st = db().query("SELECT COUNT(*) FROM knowledge WHERE tenant_id = ?", tenant_id(tenant));
        st.step();
        return st.int64(0);
    }

    // The plan's knowledge limit, set to what the company has now plus `room`.
    void leave_room_for(const std::string& tenant, int room) {
        // Example: a company with 120 entries and room 1 gets kb_limit 121. The update changes the
        // plan row itself, so every company on that plan shares the new limit.
        db().execute("UPDATE plans SET kb_limit = ? WHERE code = (SELECT plan FROM tenants"
                     " WHERE id = ?)",
                     count_knowledge(tenant) + room, tenant_id(tenant));
    }

    std::string admin, admin_b;
};

// The name is kept with its spaces and the duplicate "web" is dropped. The keywords are trimmed,
// with the empty one removed. qa_count is 1 because of the entry created for this bot.
TEST_F(Knowledge, BotRecordRoundTripsAndCountsItsEntries) {
    std::int64_t id = create_bot({{"name", " 售后小王 "},
                                  {"description", "你是售后客服"},
                                  {"channel_types", {"web", "wecom", "web"}},
                                  {"routing_keywords", {" 退款 ", "", "投诉"}},
                                  {"is_default", true}});
    create_entry({{"question", "退款多久到账"}, {"answer", "三天"}, {"bot_id", id}});
    auto bots = http().get("/api/bots", admin).json();
    auto bot = find(bots, id);
    ASSERT_FALSE(bot.is_null()) << bots;
    EXPECT_EQ(bot["name"], " 售后小王 "); // as typed
    EXPECT_EQ(bot["channel_types"], nlohmann::json({"web", "wecom"}));
    EXPECT_EQ(bot["routing_keywords"], nlohmann::json({"退款", "投诉"}));
    EXPECT_EQ(bot["is_default"], true);
    EXPECT_EQ(bot["active"], true);
    EXPECT_EQ(bot["qa_count"], 1);

    // The row toggle sends the whole row back with `active` inverted.
    bot["active"] = false;
    // The whole row from GET, including read-only fields such as qa_count, is sent back unchanged
    // apart from active.
    auto r = http().request("PUT", "/api/bots/" + std::to_string(id), bot.dump(),
                            "application/json", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(find(http().get("/api/bots", admin).json(), id)["active"], false);
}

TEST_F(Knowledge, BadBotsAreRefusedWithAReason) {
    // The four refusals are a blank name, an unknown channel type, routing_keywords given as a
    // string instead of an array, and a 60-character name.
    for (const auto& body : {nlohmann::json{{"name", "   "}},
                             nlohmann::json{{"name", "x"}, {"channel_types", {"fax"}}},
                             nlohmann::json{{"name", "x"}, {"routing_keywords", "退款"}},
                             nlohmann::json{{"name", std::string(60, 'a')}}}) {
        auto r = http().post_json("/api/bots", body, admin);
        EXPECT_EQ(r.status, 422) << body;
        EXPECT_FALSE(r.detail().empty());
    }
}

// Deleting the bot reports its 2 entries as returned. Both now have a null bot_id, while entry c
// keeps its own bot.
TEST_F(Knowledge, DeletingABotReturnsItsEntriesToTheGlobalKnowledge) {
    std::int64_t bot = create_bot({{"name", "售后"}});
    std::int64_t keep = create_bot({{"name", "售前"}});
    std::int64_t a = create_entry({{"question", "退款多久到账"}, {"answer", "三天"}, {"bot_id", bot}});
    std::int64_t b = create_entry({{"question", "怎么退货"}, {"answer", "寄回"}, {"bot_id", bot}});
    std::int64_t c = create_entry({{"question", "价格"}, {"answer", "99"}, {"bot_id", keep}});

    auto r = http().request("DELETE", "/api/bots/" + std::to_string(bot), "", "", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["returned_entries"], 2);
    auto entries = http().get("/api/admin/knowledge", admin).json();
    EXPECT_TRUE(find(entries, a)["bot_id"].is_null());
    EXPECT_TRUE(find(entries, b)["bot_id"].is_null());
    EXPECT_EQ(find(entries, c)["bot_id"], keep);
    EXPECT_TRUE(find(http().get("/api/bots", admin).json(), bot).is_null());
    // Gone for good: deleting again answers 404.
    EXPECT_EQ(http().request("DELETE", "/api/bots/" + std::to_string(bot), "", "", admin).status,
              404);
}

// An entry naming another company's bot is refused with 422, and the other company gains no
// knowledge row from it.
TEST_F(Knowledge, EntryOwnerMustBeABotOfTheCompany) {
    std::int64_t foreign = create_bot({{"name", "乙方机器人"}}, admin_b);
    auto r = http().post_json("/api/admin/knowledge",
                              {{"question", "q"}, {"answer", "a"}, {"bot_id", foreign}}, admin);
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(count_knowledge("乙方测试公司"), 0);
}

// The newline inside the question survives the round trip. An empty category comes back as the
// default name, and hit_count starts at 0.
TEST_F(Knowledge, EntryEditToggleAndDelete) {
    std::int64_t id = create_entry({{"question", "发票\n怎么开发票"},
                                    {"answer", "控制台申请"},
                                    {"category", ""},
                                    {"attachment", "/uploads/kb/a.pdf"}});
    auto entry = find(http().get("/api/admin/knowledge", admin).json(), id);
    EXPECT_EQ(entry["question"], "发票\n怎么开发票");
    EXPECT_EQ(entry["category"], "默认");
    EXPECT_EQ(entry["attachment"], "/uploads/kb/a.pdf");
    EXPECT_EQ(entry["hit_count"], 0);
    entry["active"] = false;
    ASSERT_EQ(http().request("PUT", "/api/admin/knowledge/" + std::to_string(id), entry.dump(),
                             "application/json", admin)
                  .status,
              200);
    // The dialog's save sends five fields without `active`: the state stays.
    ASSERT_EQ(http().request("PUT", "/api/admin/knowledge/" + std::to_string(id),
                             R"({"question":"发票","answer":"改了","category":"财务",)"
                             R"("attachment":"","bot_id":null})",
                             "application/json", admin)
                  .status,
              200);
    // The earlier PUT set active to false, and the later save that omits active must leave it that
    // way while still changing the answer.
    entry = find(http().get("/api/admin/knowledge", admin).json(), id);
    EXPECT_EQ(entry["active"], false);
    EXPECT_EQ(entry["answer"], "改了");
    // An attachment with a javascript: scheme is refused with 422.
    EXPECT_EQ(http().request("PUT", "/api/admin/knowledge/" + std::to_string(id),
                             R"j({"question":"q","answer":"a","attachment":"javascript:alert(1)"})j",
                             "application/json", admin)
                  .status,
              422);
    EXPECT_EQ(
        http().request("DELETE", "/api/admin/knowledge/" + std::to_string(id), "", "", admin).status,
        200);
    EXPECT_TRUE(find(http().get("/api/admin/knowledge", admin).json(), id).is_null());
}

// Re-encodes UTF-8 text into GB18030 bytes for the import case that sends a file in that encoding.
// g_convert returns a buffer freed with g_free. Its length comes from `written`, not from a
// terminator.
std::string gb18030(const std::string& utf8) {
    gsize written = 0;
    gchar* out = g_convert(utf8.data(), static_cast<gssize>(utf8.size()), "GB18030", "UTF-8",
                           nullptr, &written, nullptr);
    std::string bytes(out, written);
    g_free(out);
    return bytes;
}

// One import file with the status expected. On 200 it also gives the imported and skipped counts;
// on an error it gives a piece of text the detail must contain.
struct ImportCase {
    const char* name;
    std::string file;
    int status;
    int imported;
    int skipped;
    const char* detail_part;
};

// Parameterized import cases that reuse the Knowledge fixture, sessions and helpers.
class KnowledgeImport : public Knowledge, public ::testing::WithParamInterface<ImportCase> {};

// The demo company already has "如何申请退款？" (phrasing "退款") as global knowledge.
TEST_P(KnowledgeImport, AllOrNothing) {
    const ImportCase& c = GetParam();
    // This bot exists so the case whose bot column names it can resolve that name.
    create_bot({{"name", "售后小王"}});
    std::int64_t before = count_knowledge("砚川演示公司");
    auto r = import_csv(c.file);
    ASSERT_EQ(r.status, c.status) << r.body;
    // On 200 the company's count rises by exactly the imported number. On any error the count must
    // stay the same, because one bad row refuses the whole file.
    if (c.status == 200) {
        EXPECT_EQ(r.json()["imported"], c.imported) << r.body;
        EXPECT_EQ(r.json()["skipped"], c.skipped) << r.body;
        EXPECT_EQ(count_knowledge("砚川演示公司"), before + c.imported);
    } else {
        EXPECT_NE(r.detail().find(c.detail_part), std::string::npos) << r.body;
        EXPECT_EQ(count_knowledge("砚川演示公司"), before); // nothing written
    }
}

// The cases cover Chinese headers, a BOM with English headers and CRLF line ends, GB18030 bytes,
// and quoted fields holding a comma, doubled quotes and a line break. In the duplicates case one
// row matches the existing global question, and one differs from the row above only by a trailing
// full-width question mark, so 1 is imported and 2 are skipped. In the error details, "第 2 行"
// names the second data row, after the header. The last lambda turns each case's name into its
// test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Files, KnowledgeImport,
    ::testing::Values(
        ImportCase{"utf8_chinese_headers", "问题,答案,分类\n多久发货,48 小时内,物流\n", 200, 1, 0, ""},
        ImportCase{"utf8_bom_english_headers",
                   "\xEF\xBB\xBFquestion,answer,category,bot\r\n多久发货,48 小时,物流,售后小王\r\n",
                   200, 1, 0, ""},
        ImportCase{"gb18030", gb18030("问题,答案\r\n多久发货,四十八小时\r\n"), 200, 1, 0, ""},
        ImportCase{"quoted_fields",
                   "问题,答案\n\"发货,多久\",\"他说\"\"两天\"\"\n第二行\"\n", 200, 1, 0, ""},
        ImportCase{"duplicates_skipped_and_counted",
                   "问题,答案\n退款,已有的问题\n多久发货,a\n多久发货？,同一文件里重复\n", 200, 1,
                   2, ""},
        ImportCase{"bad_row_rejects_the_file", "问题,答案\n多久发货,a\n,没有问题\n", 422, 0, 0,
                   "第 2 行"},
        ImportCase{"unknown_bot_rejects_the_file", "问题,答案,归属机器人\n多久发货,a,不存在\n",
                   422, 0, 0, "第 1 行"},
        ImportCase{"missing_answer_column", "问题,分类\n多久发货,物流\n", 422, 0, 0, "答案"},
        ImportCase{"header_only", "问题,答案\n", 422, 0, 0, "没有数据行"}),
    [](const auto& info) { return std::string(info.param.name); });

// Worked quota: with room 1 the first create fills it and the second gets 403. With room 1 again,
// a file of two new rows needs 2 and is refused whole. A file of one new row plus a repeat of the
// entry made above needs only 1 and is accepted.
TEST_F(Knowledge, QuotaRefusesCreateAndImportBeyondThePlan) {
    leave_room_for("砚川演示公司", 1);
    create_entry({{"question", "多久发货"}, {"answer", "两天"}});
    auto r = http().post_json("/api/admin/knowledge", {{"question", "运费"}, {"answer", "包邮"}},
                              admin);
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_FALSE(r.detail().empty());
    leave_room_for("砚川演示公司", 1);
    std::int64_t before = count_knowledge("砚川演示公司");
    r = import_csv("问题,答案\n运费,包邮\n保修,一年\n");
    EXPECT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(count_knowledge("砚川演示公司"), before);
    // Duplicates do not count against the quota.
    r = import_csv("问题,答案\n运费,包邮\n多久发货,重复\n");
    EXPECT_EQ(r.status, 200) << r.body;
}

// Each built-in template must hold at least 15 entries and name its categories. The second company
// applies the first template: it imports count entries, and applying it again skips all count. An
// unknown key is 404.
TEST_F(Knowledge, TemplatesApplySkipsQuestionsAlreadyPresent) {
    auto builtin = http().get("/api/templates", admin).json()["items"];
    ASSERT_GE(builtin.size(), 4u);
    for (const auto& t : builtin) {
        EXPECT_GE(t["count"].get<int>(), 15) << t;
        EXPECT_FALSE(t["categories"].empty()) << t;
    }
    std::string key = builtin[0]["key"];
    int count = builtin[0]["count"];
    auto r = http().post_json("/api/templates/" + key + "/apply", nlohmann::json::object(), admin_b);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["imported"], count);
    EXPECT_EQ(r.json()["skipped"], 0);
    r = http().post_json("/api/templates/" + key + "/apply", nlohmann::json::object(), admin_b);
    EXPECT_EQ(r.json()["imported"], 0) << r.body;
    EXPECT_EQ(r.json()["skipped"], count);
    EXPECT_EQ(http().post_json("/api/templates/nope/apply", nlohmann::json::object(), admin).status,
              404);
}

// Creating an own template snapshots the company's current knowledge, so its count equals the
// knowledge row count. Each toggle flips published. While unpublished it is absent from the other
// company's market and applying it answers 404. Once published it can be applied there but not
// toggled or deleted by that company.
TEST_F(Knowledge, OwnTemplateSnapshotPublishAndWithdraw) {
    auto r = http().post_json("/api/templates/mine",
                              {{"name", "演示知识包"}, {"industry", "软件"}, {"description", ""}},
                              admin);
    ASSERT_EQ(r.status, 201) << r.body;
    std::int64_t id = r.json()["id"];
    std::string path = "/api/templates/shared/" + std::to_string(id) + "/apply";
    auto mine = http().get("/api/templates/mine", admin).json()["items"];
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]["count"], count_knowledge("砚川演示公司"));
    EXPECT_EQ(mine[0]["published"], false);
    // Unpublished: another company cannot see or import it.
    EXPECT_TRUE(http().get("/api/templates/market", admin_b).json()["items"].empty());
    EXPECT_EQ(http().post_json(path, nlohmann::json::object(), admin_b).status, 404);

    r = http().post_json("/api/templates/mine/" + std::to_string(id) + "/toggle",
                         nlohmann::json::object(), admin);
    EXPECT_EQ(r.json()["published"], true) << r.body;
    auto market = http().get("/api/templates/market", admin_b).json()["items"];
    ASSERT_EQ(market.size(), 1u);
    EXPECT_EQ(market[0]["type"], "shared");
    EXPECT_EQ(market[0]["company"], "砚川演示公司");
    EXPECT_EQ(market[0]["mine"], false);
    r = http().post_json(path, nlohmann::json::object(), admin_b);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["imported"], mine[0]["count"]);
    // Read-only for others: they can neither toggle nor delete it.
    EXPECT_EQ(http().post_json("/api/templates/mine/" + std::to_string(id) + "/toggle",
                               nlohmann::json::object(), admin_b)
                  .status,
              404);
    EXPECT_EQ(http().request("DELETE", "/api/templates/mine/" + std::to_string(id), "", "", admin_b)
                  .status,
              404);

    r = http().post_json("/api/templates/mine/" + std::to_string(id) + "/toggle",
                         nlohmann::json::object(), admin);
    EXPECT_EQ(r.json()["published"], false);
    EXPECT_EQ(http().post_json(path, nlohmann::json::object(), admin_b).status, 404);
}

// One miss carries an agent answer and the other does not. Resolving turns the first into an
// active entry with that answer and the second into an inactive entry. Both misses then show
// learned and leave pending status, and resolving one a second time answers 409.
TEST_F(Knowledge, ResolvingAMissWritesAnEntryAndMarksItLearned) {
    std::int64_t tenant = tenant_id("砚川演示公司");
    db().execute("INSERT INTO knowledge_misses(tenant_id, question, agent_answer)"
                 " VALUES(?, '可以开专票吗', '可以，在控制台申请')",
                 tenant);
    std::int64_t answered = db().last_insert_id();
    db().execute("INSERT INTO knowledge_misses(tenant_id, question) VALUES(?, '支持分期吗')", tenant);
    std::int64_t bare = db().last_insert_id();

    for (auto id : {answered, bare}) {
        auto r = http().post_json("/api/admin/knowledge/miss/" + std::to_string(id) + "/resolve",
                                  nlohmann::json::object(), admin);
        ASSERT_EQ(r.status, 200) << r.body;
    }
    auto entries = http().get("/api/admin/knowledge", admin).json();
    bool saw_answered = false, saw_bare = false;
    for (const auto& e : entries) {
        if (e["question"] == "可以开专票吗") {
            saw_answered = true;
            EXPECT_EQ(e["answer"], "可以，在控制台申请");
            EXPECT_EQ(e["active"], true);
        }
        if (e["question"] == "支持分期吗") {
            saw_bare = true;
            EXPECT_EQ(e["active"], false); // still waiting for its answer
        }
    }
    EXPECT_TRUE(saw_answered && saw_bare) << entries;
    auto misses = http().get("/api/admin/knowledge/miss", admin).json();
    for (const auto& m : misses)
        if (m["id"] == answered || m["id"] == bare) {
            EXPECT_NE(m["status"], "pending");
            EXPECT_EQ(m["learned"], true);
        }
    EXPECT_EQ(http().post_json("/api/admin/knowledge/miss/" + std::to_string(bare) + "/resolve",
                               nlohmann::json::object(), admin)
                  .status,
              409);
}

} // namespace
} // namespace yanchu::test
