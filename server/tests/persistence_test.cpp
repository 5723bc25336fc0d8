// Restarting the service on the same data directory keeps everything; --demo seeds only once.
#include "conversation_helpers.hpp"
#include "core/accounts.hpp"
#include "service_fixture.hpp"

#include <thread>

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

// Checkpoints copy the write-ahead log into the database file on a thread of their own, behind
// the commits. A message the visitor saw echoed is committed: a kill -9 at any moment, also
// in the middle of such a checkpoint, must not lose it.
TEST_F(ConversationTest, EchoedMessagesSurviveAKillWhileCheckpointsRunBehind) {
    namespace fs = std::filesystem;
    const fs::path file = service().data_dir() / "yanchu.db";
    if (!fs::exists(file)) GTEST_SKIP() << "about SQLite's write-ahead log";
    const auto size_before = fs::file_size(file);
    WsClient visitor;
    std::string id = queued_conversation(visitor);
    int sent = 0;
    auto send = [&] {
        ++sent;
        visitor.send({{"type", "message"},
                      {"content", "kept " + std::to_string(sent)},
                      {"client_msg_id", "kept-" + std::to_string(sent)}});
    };
    auto echoes = [&](int n) {
        int seen = 0;
        while (seen < n) {
            auto frame = visitor.receive(std::chrono::seconds(10));
            if (!frame) break;
            if ((*frame)["type"] == "message" && (*frame).value("echo", false)) ++seen;
        }
        return seen;
    };
    // One commit per message, so the log grows past the size that sets a checkpoint going.
    for (int i = 0; i < 300; ++i) {
        send();
        ASSERT_EQ(echoes(1), 1) << "message " << sent << " not echoed";
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::file_size(file) == size_before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(fs::file_size(file), size_before) << "no checkpoint copied the log while it ran";
    // Checkpoints go on behind this burst; the kill comes right after its last echo.
    for (int i = 0; i < 200; ++i)
        send();
    ASSERT_EQ(echoes(200), 200);
    service().kill_now();

    restart();
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages m JOIN conversations c ON c.id ="
                    " m.conversation_id WHERE c.session_id = ? AND m.content LIKE 'kept %'",
                    id),
              sent);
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
