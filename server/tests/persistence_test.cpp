// Restarting the service on the same data directory keeps everything; --demo seeds only once.
#include "core/accounts.hpp"
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

TEST_F(ServiceTest, RestartKeepsSessionsUploadsAndChanges) {
    auto login = http().post_json("/api/login", {{"username", "admin"}, {"password", "admin123"}});
    ASSERT_EQ(login.status, 200) << login.body;
    std::string token = login.json()["token"];
    auto upload =
        http().post_multipart("/api/chat/upload", "file", "note.txt", "kept", "text/plain");
    ASSERT_EQ(upload.status, 200) << upload.body;
    std::string path = upload.json()["url"];
    path = path.substr(path.find("/uploads/"));
    set_user_enabled(db(), *user_id_by_name(db(), "agent2"), false);

    restart();

    auto usage = http().get("/api/billing/usage", token);
    ASSERT_EQ(usage.status, 200) << usage.body;
    EXPECT_EQ(usage.json()["usage"]["agents"], 1);
    EXPECT_EQ(http().get(path).body, "kept");
    auto refused =
        http().post_json("/api/login", {{"username", "agent2"}, {"password", "agent123"}});
    EXPECT_EQ(refused.status, 403);
}

TEST(Demo, SeedsAnEmptyDatabaseOnceAndNeverOneWithAccounts) {
    auto dir = make_temp_dir("demo");
    auto count = [&](const char* sql) {
        db::Database db((dir / "yanchu.db").string());
        auto st = db.query(sql);
        st.step();
        return st.int64(0);
    };
    ServiceProcess service(dir, {"--demo"});
    service.start();
    service.stop();
    auto users = count("SELECT COUNT(*) FROM users");
    auto tables = count("SELECT COUNT(*) FROM sqlite_master");
    service.start();
    service.stop();
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), users);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master"), tables);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM users WHERE username IN ('super','admin','agent1','agent2')"),
        4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tenants WHERE name = '砚川演示公司'"), 1);
    std::filesystem::remove_all(dir);

    // A database that already holds real accounts gets no demo data.
    auto real = make_temp_dir("real");
    {
        ServiceProcess plain(real);
        plain.start();
        plain.stop();
        db::Database db((real / "yanchu.db").string());
        create_tenant(db, "真实公司", "free");
        create_user(db, std::nullopt, "ops", "a-long-password", Role::superadmin, "运营");
    }
    {
        ServiceProcess demo(real, {"--demo"});
        demo.start();
        demo.stop();
        db::Database db((real / "yanchu.db").string());
        EXPECT_FALSE(user_id_by_name(db, "super").has_value());
    }
    std::filesystem::remove_all(real);
}

} // namespace
} // namespace yanchu::test
