// The log page's records: search, date ranges, paging, scoping, the audit trail the router
// writes, hand-overs and the CSV exports.
#include "conversation_helpers.hpp"

#include <fstream>

namespace yanchu::test {
namespace {

class LogsTest : public ConversationTest {
  protected:
    // A conversation of `tenant` with messages at the given times (oldest first).
    std::string conversation_with(std::int64_t tenant, const std::vector<std::string>& times,
                                  const std::string& sender = "customer") {
        static int n = 0;
        std::string session = "logtest" + std::to_string(++n) + "x";
        db().execute("INSERT INTO conversations(session_id, tenant_id, customer_name)"
                     " VALUES(?, ?, '访客')",
                     session, tenant);
        std::int64_t id = db().last_insert_id();
        for (const auto& at : times)
            db().execute("INSERT INTO messages(conversation_id, tenant_id, sender, content,"
                         " created_at) VALUES(?, ?, ?, ?, ?)",
                         id, tenant, sender, "消息 " + at, at);
        return session;
    }

    nlohmann::json get(const std::string& path, const std::string& user) {
        auto r = http().get(path, token_for(user));
        EXPECT_EQ(r.status, 200) << path << " " << r.body;
        return r.json();
    }

    std::int64_t audit_rows() {
        return count("SELECT COUNT(*) FROM audit_log WHERE path <> ?", "");
    }

    void add_transfer(std::int64_t tenant, const std::string& session, const std::string& detail,
                      const std::string& at, const std::string& snapshot = "{}") {
        db().execute("INSERT INTO transfer_logs(tenant_id, session_id, trigger_type,"
                     " trigger_detail, context_snapshot, context_summary, created_at)"
                     " VALUES(?, ?, 'negative_emotion', ?, ?, '最近 2 条消息', ?)",
                     tenant, session, detail, snapshot, at);
    }
};

TEST_F(LogsTest, MessagesFilterByConversationSenderAndWholeLocalDays) {
    std::int64_t a = tenant_id("砚川演示公司");
    std::string s = conversation_with(a, {"2026-02-28T23:59:59", "2026-03-01T00:00:00",
                                          "2026-03-01T23:59:59", "2026-03-02T00:00:00"});
    auto day = get("/api/admin/logs?session_id=" + s + "&start=2026-03-01&end=2026-03-01", "admin");
    EXPECT_EQ(day["total"], 2) << day;
    EXPECT_EQ(day["items"][0]["created_at"], "2026-03-01T23:59:59") << "newest first";
    EXPECT_EQ(get("/api/admin/logs?session_id=" + s + "&start=2026-03-01", "admin")["total"], 3);
    EXPECT_EQ(get("/api/admin/logs?session_id=" + s + "&end=2026-02-28", "admin")["total"], 1);
    // The beginning of a conversation id finds it; another sender does not.
    EXPECT_EQ(get("/api/admin/logs?session_id=" + s.substr(0, 8) + "&sender=customer&start=&end=",
                  "admin")["total"],
              4);
    EXPECT_EQ(get("/api/admin/logs?session_id=" + s + "&sender=agent", "admin")["total"], 0);
    // A LIKE wildcard in the filter is taken literally.
    EXPECT_EQ(get("/api/admin/logs?session_id=%25", "admin")["total"], 0);

    for (const char* bad :
         {"start=2026-02-30", "start=yesterday", "start=2026-03-02&end=2026-03-01", "page=0",
          "page=x", "sender=robot"}) {
        auto r = http().get("/api/admin/logs?" + std::string(bad), token_for("admin"));
        EXPECT_EQ(r.status, 422) << bad << " " << r.body;
        EXPECT_FALSE(r.detail().empty());
    }
}

TEST_F(LogsTest, PagesHoldTwentyMessagesAndTheOperatorSeesEveryCompany) {
    std::vector<std::string> times;
    for (int i = 0; i < 25; ++i)
        times.push_back("2026-03-01T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    std::string s = conversation_with(tenant_id("乙方测试公司"), times);
    auto first = get("/api/admin/logs?session_id=" + s + "&page=1", "admin_b");
    EXPECT_EQ(first["items"].size(), 20u);
    EXPECT_EQ(first["total"], 25);
    EXPECT_EQ(get("/api/admin/logs?session_id=" + s + "&page=2", "admin_b")["items"].size(), 5u);
    EXPECT_EQ(get("/api/admin/logs?session_id=" + s, "admin")["total"], 0);
    EXPECT_EQ(get("/api/admin/logs?session_id=" + s, "super")["total"], 25);
}

struct Write {
    const char* name;
    const char* method;
    const char* path; // {t} a ticket of the demo company, {a} agent2's id
    const char* body;
    const char* user;
    const char* tenant; // the record's company, "" for none
};

class AuditTrail : public LogsTest, public ::testing::WithParamInterface<Write> {};

TEST_P(AuditTrail, EachSuccessfulWriteLeavesExactlyOneRecordWithItsActor) {
    const Write& w = GetParam();
    auto made = http().post_json("/api/tickets", {{"title", "审计"}}, token_for("admin"));
    ASSERT_EQ(made.status, 200);
    std::string path = w.path;
    if (auto at = path.find("{t}"); at != std::string::npos)
        path.replace(at, 3, std::to_string(made.json()["id"].get<std::int64_t>()));
    if (auto at = path.find("{a}"); at != std::string::npos) {
        auto st = db().query("SELECT id FROM users WHERE username = 'agent2'");
        st.step();
        path.replace(at, 3, std::to_string(st.int64(0)));
    }
    std::int64_t before = audit_rows();
    auto r = http().request(w.method, path, w.body, "application/json", token_for(w.user));
    ASSERT_LT(r.status, 300) << r.body;
    ASSERT_EQ(audit_rows(), before + 1);

    {
        // Finished before the next request: an open read would stop this connection writing.
        auto st = db().query("SELECT a.username, a.method, a.path, a.tenant_id FROM audit_log a"
                             " ORDER BY a.id DESC LIMIT 1");
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), w.user);
        EXPECT_EQ(st.text(1), w.method);
        EXPECT_EQ(st.text(2), path);
        if (*w.tenant)
            EXPECT_EQ(st.optional_int64(3), tenant_id(w.tenant));
        else
            EXPECT_FALSE(st.optional_int64(3));
    }

    // The same record is listed for its company's administrator and for the operator only.
    auto own = get("/api/audit/logs?username=" + std::string(w.user), "admin");
    auto other = get("/api/audit/logs?username=" + std::string(w.user), "admin_b");
    bool demo_company = std::string(w.tenant) == "砚川演示公司";
    EXPECT_EQ(own["total"].get<int>() > 0, demo_company) << own;
    EXPECT_EQ(other["total"].get<int>() > 0, !demo_company) << other;
    EXPECT_GT(get("/api/audit/logs?username=" + std::string(w.user), "super")["total"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, AuditTrail,
    ::testing::Values(
        Write{"CreateTicket", "POST", "/api/tickets", R"({"title":"x"})", "agent1", "砚川演示公司"},
        Write{"MoveTicket", "PUT", "/api/tickets/{t}", R"({"status":"closed"})", "admin",
              "砚川演示公司"},
        Write{"ToggleAgent", "POST", "/api/admin/agents/{a}/toggle", "", "admin", "砚川演示公司"},
        Write{"CreateAgent", "POST", "/api/admin/agents",
              R"({"username":"audited","password":"secret1"})", "admin_b", "乙方测试公司"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogsTest, AReadOrARefusedWriteLeavesNoRecordAndNoRouteChangesTheLog) {
    std::int64_t before = audit_rows();
    get("/api/tickets", "admin");
    get("/api/audit/logs", "admin");
    EXPECT_EQ(http().post_json("/api/tickets", {{"title", ""}}, token_for("admin")).status, 422);
    EXPECT_EQ(audit_rows(), before);

    for (const char* method : {"PUT", "PATCH", "DELETE", "POST"})
        for (const char* path : {"/api/audit/logs", "/api/audit/logs/1", "/api/admin/logs",
                                 "/api/audit/transfer-logs", "/api/audit/transfer-logs/1"}) {
            auto r = http().request(method, path, "{}", "application/json", token_for("super"));
            EXPECT_TRUE(r.status == 404 || r.status == 405) << method << " " << path;
        }
    EXPECT_EQ(audit_rows(), before);
}

TEST_F(LogsTest, AuditFiltersAgreeWithTheListedModuleAndAction) {
    auto made = http().post_json("/api/tickets", {{"title", "筛选"}}, token_for("admin"));
    std::string id = std::to_string(made.json()["id"].get<std::int64_t>());
    http().request("PUT", "/api/tickets/" + id, R"({"status":"processing"})", "application/json",
                   token_for("admin"));
    auto all = get("/api/audit/logs", "admin");
    int sum = 0;
    for (const char* action : {"create", "update", "delete", "login", "register", "other"}) {
        auto some = get("/api/audit/logs?action=" + std::string(action), "admin");
        sum += some["total"].get<int>();
        for (const auto& item : some["items"])
            EXPECT_EQ(item["action"], action) << item;
    }
    EXPECT_EQ(sum, all["total"]);
    auto tickets = get("/api/audit/logs?module=tickets&action=update", "admin");
    ASSERT_EQ(tickets["total"], 1) << tickets;
    EXPECT_EQ(tickets["items"][0]["path"], "/api/tickets/" + id);
    EXPECT_EQ(tickets["items"][0]["module"], "tickets");
}

TEST_F(LogsTest, HandOversAreListedWithTheirLabelAndExportedWithFormulasNeutralised) {
    std::int64_t a = tenant_id("砚川演示公司");
    add_transfer(a, "sess-one", "=HYPERLINK(\"http://evil\")", "2026-03-01T12:00:00");
    add_transfer(tenant_id("乙方测试公司"), "sess-two", "别家的", "2026-03-01T12:00:00");
    // The demo history has hand-overs of its own; these two are the ones whose ids start "sess-".
    auto list = get("/api/audit/transfer-logs?session_id=sess-&trigger_type=&start=&end=", "admin");
    ASSERT_EQ(list["total"], 1) << list;
    EXPECT_EQ(list["items"][0]["trigger_type_label"], "负面情绪");
    EXPECT_EQ(get("/api/audit/transfer-logs?session_id=sess-&start=2026-03-02", "admin")["total"],
              0);
    EXPECT_EQ(get("/api/audit/transfer-logs?session_id=sess-", "super")["total"], 2);

    auto csv = http().get("/api/audit/transfer-export?session_id=sess-&trigger_type=&start=&end=",
                          token_for("admin"));
    ASSERT_EQ(csv.status, 200) << csv.body;
    EXPECT_NE(csv.header("content-type").find("text/csv"), std::string::npos);
    EXPECT_TRUE(
        csv.body.starts_with("\xEF\xBB\xBF时间,会话ID,触发类型,触发原因,上下文摘要,上下文快照\r\n"))
        << csv.body.substr(0, 200);
    EXPECT_NE(csv.body.find("\"'=HYPERLINK(\"\"http://evil\"\")\""), std::string::npos) << csv.body;
    EXPECT_EQ(csv.body.find("sess-two"), std::string::npos);

    auto audit = http().get("/api/audit/export?username=&module=&action=", token_for("admin"));
    ASSERT_EQ(audit.status, 200) << audit.body;
    EXPECT_TRUE(audit.body.starts_with("\xEF\xBB\xBF时间,操作人,角色"))
        << audit.body.substr(0, 100);
}

TEST_F(LogsTest, AVisitorsRequestForAHumanIsRecordedWithItsContext) {
    WsClient visitor;
    std::string id = queued_conversation(visitor, "c-logged");
    auto list = get("/api/audit/transfer-logs?session_id=" + id, "admin");
    ASSERT_EQ(list["total"], 1) << list;
    EXPECT_EQ(list["items"][0]["trigger_type"], "explicit_request");
    EXPECT_EQ(list["items"][0]["trigger_detail"], "客户请求转人工");
    EXPECT_FALSE(list["items"][0]["context_summary"].get<std::string>().empty());
    EXPECT_EQ(get("/api/audit/transfer-logs?session_id=" + id, "admin_b")["total"], 0);
}

// The service process started on `data_dir` (its command line names the folder).
int service_pid(const std::filesystem::path& data_dir) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find("yanchu-server") != std::string::npos &&
            cmdline.find(data_dir.string()) != std::string::npos)
            return std::atoi(entry.path().filename().c_str());
    }
    return 0;
}

std::int64_t peak_kib(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6));
    return 0;
}

TEST_F(LogsTest, AnExportOfAHundredThousandHandOversStreamsInBoundedMemory) {
    std::int64_t a = tenant_id("砚川演示公司");
    const std::string snapshot = "{\"messages\":\"" + std::string(1000, 'x') + "\"}";
    {
        db::Transaction tx(db());
        for (int i = 0; i < 100000; ++i)
            add_transfer(a, "bulk" + std::to_string(i), "原因", "2026-03-01T12:00:00", snapshot);
        tx.commit();
    }
    get("/api/audit/transfer-logs", "admin"); // warm up
    int pid = service_pid(service().data_dir());
    ASSERT_GT(pid, 0);
    std::int64_t before = peak_kib(pid);
    auto csv = http().get("/api/audit/transfer-export?session_id=bulk", token_for("admin"));
    ASSERT_EQ(csv.status, 200);
    std::int64_t rise = peak_kib(pid) - before;
    EXPECT_EQ(std::count(csv.body.begin(), csv.body.end(), '\n'), 100001);
    // The file is about 110 MB; a writer that held it whole would rise by at least that much.
    EXPECT_LT(rise, 40 * 1024) << "peak memory rose by " << rise << " KiB";
}

} // namespace
} // namespace yanchu::test
