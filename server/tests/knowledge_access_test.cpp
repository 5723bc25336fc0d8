// Who may call the bot, knowledge and template endpoints: one row per endpoint × caller, with
// the status the caller gets ("" = no token). Ids that do not exist, and ids of the other
// company, answer 404 to the administrators who may call.
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

struct Row {
    const char* method;
    const char* path;
    const char* body;
    const char* user;
    int status;
    friend void PrintTo(const Row& r, std::ostream* os) {
        *os << r.method << " " << r.path << " as " << (*r.user ? r.user : "nobody");
    }
};

class KnowledgeAccess : public ServiceTest, public ::testing::WithParamInterface<Row> {
  protected:
    // Records of the other company ("乙方测试公司"), whose ids the rows name as {bot}, {entry},
    // {template} and {miss}.
    void SetUp() override {
        ServiceTest::SetUp();
        std::int64_t b = tenant_id("乙方测试公司");
        db().execute("INSERT INTO bots(tenant_id, name, created_at, updated_at)"
                     " VALUES(?, '乙方机器人', '2025-01-01T00:00:00', '2025-01-01T00:00:00')",
                     b);
        ids_["{bot}"] = db().last_insert_id();
        db().execute(
            "INSERT INTO knowledge(tenant_id, question, answer) VALUES(?, '乙方问题', '答')", b);
        ids_["{entry}"] = db().last_insert_id();
        db().execute("INSERT INTO knowledge_templates(tenant_id, name, created_at)"
                     " VALUES(?, '乙方模板', '2025-01-01T00:00:00')",
                     b);
        ids_["{template}"] = db().last_insert_id();
        db().execute("INSERT INTO knowledge_misses(tenant_id, question) VALUES(?, '乙方未命中')",
                     b);
        ids_["{miss}"] = db().last_insert_id();
    }

    std::string path_of(std::string path) {
        for (const auto& [name, id] : ids_)
            if (auto at = path.find(name); at != std::string::npos)
                path.replace(at, name.size(), std::to_string(id));
        return path;
    }

    std::map<std::string, std::int64_t> ids_;
};

TEST_P(KnowledgeAccess, AnswersAsTheTableSays) {
    const Row& row = GetParam();
    std::string token = *row.user ? token_for(row.user) : "";
    auto r = http().request(row.method, path_of(row.path), row.body,
                            *row.body ? "application/json" : "", token);
    EXPECT_EQ(r.status, row.status) << r.body;
    if (r.status >= 400) EXPECT_FALSE(r.detail().empty()) << r.body;
}

constexpr const char* kBot = R"({"name":"x"})";
constexpr const char* kEntry = R"({"question":"q","answer":"a"})";
constexpr const char* kTemplate = R"({"name":"t"})";

// Administrators of a company only: agents 403, the operator (no company) 403.
#define ADMIN_ROWS(method, path, body, ok)                                                         \
    Row{method, path, body, "", 401}, Row{method, path, body, "agent1", 403},                      \
        Row{method, path, body, "super", 403}, Row {                                               \
        method, path, body, "admin", ok                                                            \
    }

INSTANTIATE_TEST_SUITE_P(
    Endpoints, KnowledgeAccess,
    ::testing::Values(ADMIN_ROWS("GET", "/api/bots", "", 200),
                      ADMIN_ROWS("POST", "/api/bots", kBot, 201),
                      ADMIN_ROWS("PUT", "/api/bots/{bot}", kBot, 404),
                      ADMIN_ROWS("DELETE", "/api/bots/{bot}", "", 404),
                      ADMIN_ROWS("PUT", "/api/bots/999999", kBot, 404),
                      ADMIN_ROWS("GET", "/api/admin/knowledge", "", 200),
                      ADMIN_ROWS("POST", "/api/admin/knowledge", kEntry, 201),
                      ADMIN_ROWS("PUT", "/api/admin/knowledge/{entry}", kEntry, 404),
                      ADMIN_ROWS("DELETE", "/api/admin/knowledge/{entry}", "", 404),
                      ADMIN_ROWS("POST", "/api/admin/knowledge/import", "", 400),
                      ADMIN_ROWS("GET", "/api/admin/knowledge/miss", "", 200),
                      ADMIN_ROWS("POST", "/api/admin/knowledge/miss/{miss}/resolve", "", 404),
                      ADMIN_ROWS("GET", "/api/templates", "", 200),
                      ADMIN_ROWS("GET", "/api/templates/market", "", 200),
                      ADMIN_ROWS("GET", "/api/templates/mine", "", 200),
                      ADMIN_ROWS("POST", "/api/templates/mine", kTemplate, 201),
                      ADMIN_ROWS("POST", "/api/templates/mine/{template}/toggle", "", 404),
                      ADMIN_ROWS("DELETE", "/api/templates/mine/{template}", "", 404),
                      ADMIN_ROWS("POST", "/api/templates/shared/{template}/apply", "", 404),
                      ADMIN_ROWS("POST", "/api/templates/ecommerce/apply", "", 200)));

} // namespace
} // namespace yanchu::test
