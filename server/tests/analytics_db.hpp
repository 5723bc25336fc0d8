// A fresh, fully migrated database without demo data, and small writers for the records the
// dashboard figures count, for tests of the figure and suggestion functions.
#pragma once

#include "core/accounts.hpp"
#include "core/clock.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "service_fixture.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace yanchu::test {

// Each test gets its own data directory and database. SetUp creates and migrates them and TearDown
// removes them, so rows written by the helpers below never carry over into another test.
class AnalyticsDbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_empty_data_dir("analytics");
        db_ = std::make_unique<db::Database>(database_location(dir_));
        migrate(*db_);
    }
    void TearDown() override {
        // The handle is released before the test database and its directory are dropped, so
        // nothing still holds the files being removed.
        db_.reset();
        drop_test_database(dir_);
        // Passing an error_code makes remove_all report failure instead of throwing, so a failed
        // cleanup cannot throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    db::Database& db() { return *db_; }

    // Callers fill this by position, as {created_at, status, transferred, source,
    // last_message_at}, so the member order is part of how the tests read.
    struct Conv {
        std::string created_at;
        std::string status = "ai"; // ai, waiting, active, closed
        bool transferred = false;
        std::string source = "web";
        // When left empty, the inserted last_message_at equals created_at, so the conversation has
        // been quiet since the moment it began.
        std::optional<std::string> last_message_at; // defaults to created_at
    };

    // Each call takes the next session id from the per-test counter ("s1", "s2", ...) so session
    // ids never repeat. It returns the new row id so ratings, messages and misses can point at it.
    std::int64_t conversation(std::int64_t tenant, const Conv& c) {
        db().execute("INSERT INTO conversations(session_id, tenant_id, source, status, transferred,"
                     " created_at, last_message_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
                     "s" + std::to_string(++sessions_), tenant, c.source, c.status, c.transferred,
                     c.created_at, c.last_message_at.value_or(c.created_at));
        return db().last_insert_id();
    }

    void rating(std::int64_t conversation_id, std::int64_t tenant, int stars,
                const std::string& at) {
        db().execute("INSERT INTO ratings(conversation_id, tenant_id, stars, created_at)"
                     " VALUES(?, ?, ?, ?)",
                     conversation_id, tenant, stars, at);
    }

    void message(std::int64_t conversation_id, std::int64_t tenant, const std::string& at) {
        db().execute("INSERT INTO messages(conversation_id, tenant_id, sender, content, created_at)"
                     " VALUES(?, ?, 'customer', 'hi', ?)",
                     conversation_id, tenant, at);
    }

    // With the defaults this writes a pending miss with empty answers and no linked conversation.
    // Passing a conversation id ties the miss to that conversation.
    std::int64_t miss(std::int64_t tenant, const std::string& question, const std::string& at,
                      std::optional<std::int64_t> conversation_id = std::nullopt,
                      const std::string& status = "pending", const std::string& agent_answer = "",
                      const std::string& llm_answer = "") {
        db().execute("INSERT INTO knowledge_misses(tenant_id, conversation_id, question,"
                     " agent_answer, llm_answer, status, created_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
                     tenant, conversation_id, question, agent_answer, llm_answer, status, at);
        return db().last_insert_id();
    }

    // Every entry gets the same fixed answer. Pass active = false for a switched-off entry.
    void knowledge(std::int64_t tenant, const std::string& question, bool active = true) {
        db().execute(
            "INSERT INTO knowledge(tenant_id, question, answer, active) VALUES(?, ?, ?, ?)", tenant,
            question, "答案", active);
    }

    // Parses a local ISO timestamp and dereferences the result unchecked, so callers pass only
    // well-formed literals.
    static std::time_t at(const char* iso) { return *parse_iso_local(iso); }

  private:
    std::filesystem::path dir_;
    std::unique_ptr<db::Database> db_;
    // Counter behind the session ids. It starts at 0 in each test, so the first conversation gets
    // "s1".
    int sessions_ = 0;
};

} // namespace yanchu::test
