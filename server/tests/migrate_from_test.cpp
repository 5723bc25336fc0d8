// yanchu-server --migrate-from: a deployment on one SQLite file moves onto PostgreSQL with its
// history and files, and goes on numbering after them.
#include "core/accounts.hpp"
#include "core/auth.hpp"
#include "db/database.hpp"
#include "service_fixture.hpp"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace yanchu::test {
namespace {

namespace fs = std::filesystem;

// Runs the built server binary through the shell with output discarded. Returns its exit code, or
// -1 when it did not exit normally, for example when a signal ended it.
int migrate(const fs::path& target, const fs::path& sqlite_file) {
    std::string command = std::string("'") + built_server_binary() + "' --data-dir '" +
                          target.string() + "' --database '" + database_location(target) +
                          "' --migrate-from 'sqlite:" + sqlite_file.string() + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads column 0 of the first row, which suits single-value aggregates such as COUNT or MAX.
std::int64_t count(db::Database& db, const std::string& sql) {
    auto st = db.query(sql);
    st.step();
    return st.int64(0);
}

TEST(MigrateFrom, ASqliteDeploymentMovesWithEveryRowAndFileAndGoesOnNumbering) {
    if (!std::getenv("YANCHU_TEST_POSTGRES"))
        GTEST_SKIP() << "needs a PostgreSQL server: YANCHU_TEST_POSTGRES";
    const fs::path source = make_temp_dir("sqlite-source");
    {
        // Starting and stopping once with --demo leaves a seeded SQLite database in source.
        ServiceProcess seeding(source, {"--demo"});
        seeding.start();
        seeding.stop();
    }
    // This upload exists only as a file, so its presence in target shows that files are copied as
    // well as rows.
    fs::create_directories(source / "uploads" / "chat");
    std::ofstream(source / "uploads" / "chat" / "kept.txt") << "an upload";
    const fs::path target = make_empty_data_dir("migrated");

    ASSERT_EQ(migrate(target, source / "yanchu.db"), 0);
    {
        db::Database before((source / "yanchu.db").string());
        db::Database after(database_location(target));
        for (const char* table : {"tenants", "users", "conversations", "messages", "knowledge",
                                  "flows", "tickets", "demo_seed"})
            EXPECT_EQ(count(after, std::string("SELECT COUNT(*) FROM ") + table),
                      count(before, std::string("SELECT COUNT(*) FROM ") + table))
                << table;
        // Equal counts would also hold if both sides were empty; this check rules that out.
        EXPECT_GT(count(after, "SELECT COUNT(*) FROM messages"), 0);
    }
    EXPECT_TRUE(fs::exists(target / "uploads" / "chat" / "kept.txt"));
    // A second migration onto a target that already holds data must fail rather than add the rows
    // again.
    EXPECT_NE(migrate(target, source / "yanchu.db"), 0) << "a second copy onto the first";

    ServiceProcess moved(target);
    moved.start();
    std::int64_t highest = 0;
    std::string admin;
    {
        db::Database after(database_location(target));
        // The highest migrated ticket id is read before a new ticket is posted. A new id above it
        // shows numbering continues after the copied rows. With 5 migrated tickets, the new one
        // must be numbered 6 or more.
        highest = count(after, "SELECT COALESCE(MAX(id), 0) FROM tickets");
        admin = issue_session(after, *user_id_by_name(after, "admin"), 3600);
    }
    HttpClient http(moved.base_url());
    EXPECT_EQ(http.get("/api/tickets", admin).status, 200);
    auto ticket = http.post_json("/api/tickets", {{"title", "迁移之后"}, {"content", "-"}}, admin);
    ASSERT_EQ(ticket.status, 200) << ticket.body;
    EXPECT_GT(ticket.json()["id"].get<std::int64_t>(), highest);
    moved.stop();

    drop_test_database(target);
    std::error_code ec;
    // The error_code form keeps cleanup from throwing when a path is already gone.
    fs::remove_all(source, ec);
    fs::remove_all(target, ec);
}

} // namespace
} // namespace yanchu::test
