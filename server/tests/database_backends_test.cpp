// The database layer behaves alike on SQLite and PostgreSQL for what the service relies on.
// Runs on SQLite always, and on PostgreSQL too when YANCHU_TEST_POSTGRES names a server.
#include "db/database.hpp"
#include "service_fixture.hpp"

#include <gtest/gtest.h>

namespace yanchu::db {
namespace {

// Each test gets a new data directory and database from test::database_location, with one table
// that has columns of every value type the checks read.
class DatabaseBackends : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = test::make_empty_data_dir("backends");
        db_ = std::make_unique<Database>(test::database_location(dir_));
        db_->exec_script("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
                         " status TEXT, size INTEGER, weight REAL, data BLOB)");
    }
    void TearDown() override {
        // The connection is closed first so the test database can then be dropped.
        db_.reset();
        test::drop_test_database(dir_);
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(dir_, ec);
    }
    Database& db() { return *db_; }

  private:
    std::filesystem::path dir_;
    std::unique_ptr<Database> db_;
};

TEST_F(DatabaseBackends, KeysCountsAndValuesComeBackAsWritten) {
    db().execute("INSERT INTO items(name, size, weight) VALUES(?, ?, ?)", "甲", 5, 1.25);
    std::int64_t first = db().last_insert_id();
    // 2^40 does not fit in 32 bits, so this checks the binding keeps all 64 bits.
    db().execute("INSERT INTO items(name, size) VALUES(?, ?)", "乙", std::int64_t{1} << 40);
    EXPECT_EQ(db().last_insert_id(), first + 1);
    // execute returns the number of rows changed: both sizes, 5 and 2^40, exceed 1, giving 2.
    EXPECT_EQ(db().execute("UPDATE items SET status = ? WHERE size > ?", "big", 1), 2);

    auto st = db().query("SELECT name, size, weight, status, size > 10, data FROM items ORDER BY id");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text(0), "甲");
    EXPECT_DOUBLE_EQ(st.real(2), 1.25);
    EXPECT_EQ(st.int64(4), 0) << "a comparison reads as 0 or 1";
    EXPECT_TRUE(st.is_null(5));
    EXPECT_EQ(st.optional_text(5), std::nullopt);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(1), std::int64_t{1} << 40) << "integers are 64-bit";
    EXPECT_EQ(st.int64(4), 1);
    EXPECT_FALSE(st.step());
}

TEST_F(DatabaseBackends, BytesSurviveTheRoundTrip) {
    const std::string bytes("\0\x01\xff'\\x\"", 7);
    // The name is bound as parameter 1 from the query arguments, and the blob is bound explicitly
    // as parameter 2 before run.
    db().query("INSERT INTO items(name, data) VALUES(?, ?)", "raw").bind_blob(2, bytes.data(), bytes.size()).run();
    auto st = db().query("SELECT data FROM items WHERE name = ?", "raw");
    ASSERT_TRUE(st.step());
    // The bytes include a NUL, a quote and a backslash; text() must return all 7 of them.
    EXPECT_EQ(st.text(0), bytes);
}

TEST_F(DatabaseBackends, AParameterOnlyTestedForNullTakesAnyText) {
    db().execute("INSERT INTO items(name, status) VALUES('a', 'open'), ('b', 'closed')");
    auto count = [&](std::optional<std::string> status) {
        // ?1 appears twice, so one bound value drives both uses; nullopt binds NULL and disables
        // the filter.
        auto st = db().query("SELECT COUNT(*) FROM items WHERE (?1 IS NULL OR status = ?1)", status);
        st.step();
        return st.int64(0);
    };
    EXPECT_EQ(count(std::nullopt), 2);
    EXPECT_EQ(count("open"), 1);
}

TEST_F(DatabaseBackends, LikeIgnoresAsciiCaseAndHonoursItsEscape) {
    db().execute("INSERT INTO items(name) VALUES('Refund_100%'), ('refund-1000')");
    auto count = [&](const std::string& pattern) {
        auto st = db().query("SELECT COUNT(*) FROM items WHERE name LIKE ? ESCAPE '\\'", pattern);
        st.step();
        return st.int64(0);
    };
    EXPECT_EQ(count("REFUND%"), 2);
    // The escapes make _ and % literal, so only 'Refund_100%' matches; 'refund-1000' has '-' where
    // the pattern now needs '_'.
    EXPECT_EQ(count("%\\_100\\%"), 1);
}

TEST_F(DatabaseBackends, ADuplicateIsAConstraintErrorAndTheTransactionRollsBack) {
    db().execute("INSERT INTO items(name) VALUES('only')");
    try {
        db().execute("INSERT INTO items(name) VALUES('only')");
        FAIL() << "the duplicate went in";
    } catch (const Error& e) {
        EXPECT_TRUE(e.is_constraint()) << e.what();
    }
    {
        Transaction tx(db());
        // No commit: the transaction is left at scope end, and the count below shows this row
        // gone.
        db().execute("INSERT INTO items(name) VALUES('dropped')");
    }
    {
        Transaction tx(db());
        db().execute("INSERT INTO items(name) VALUES('kept')");
        tx.commit();
    }
    auto st = db().query("SELECT COUNT(*) FROM items WHERE name IN ('dropped', 'kept')");
    st.step();
    EXPECT_EQ(st.int64(0), 1);
}

TEST_F(DatabaseBackends, TheSameStatementMayRunInsideItself) {
    db().execute("INSERT INTO items(name, size) VALUES('a', 1), ('b', 2)");
    const char* sql = "SELECT name FROM items WHERE size >= ? ORDER BY size";
    std::vector<std::string> pairs;
    auto outer = db().query(sql, 1);
    while (outer.step()) {
        // The same SQL is run again while the outer statement is still stepping. Outer yields a
        // then b, and inner yields only b each time, giving "ab", "bb".
        auto inner = db().query(sql, 2);
        while (inner.step())
            pairs.push_back(outer.text(0) + inner.text(0));
    }
    EXPECT_EQ(pairs, (std::vector<std::string>{"ab", "bb"}));
}

} // namespace
} // namespace yanchu::db
