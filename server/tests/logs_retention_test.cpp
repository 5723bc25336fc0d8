// The daily retention job: records older than the retention period go, younger ones stay, and
// the period follows the stored setting.
#include "core/accounts.hpp"
#include "facility_db.hpp"
#include "logs/logs.hpp"

namespace yanchu::test {
namespace {

class LogsRetention : public FacilityTest {
  protected:
    void SetUp() override {
        FacilityTest::SetUp();
        tenant_ = create_tenant(db(), "留存公司", "pro");
    }

    void add_records_at(const std::string& at) {
        db().execute("INSERT INTO audit_log(tenant_id, user_id, username, role, method, path,"
                     " status, created_at) VALUES(?, 1, 'admin', 'admin', 'POST', '/api/tickets',"
                     " 200, ?)",
                     tenant_, at);
        db().execute("INSERT INTO transfer_logs(tenant_id, session_id, trigger_type,"
                     " trigger_detail, context_snapshot, context_summary, created_at)"
                     " VALUES(?, 's', 'manual', '', '{}', '', ?)",
                     tenant_, at);
    }

    std::int64_t rows() {
        auto st = db().query("SELECT (SELECT COUNT(*) FROM audit_log) +"
                             " (SELECT COUNT(*) FROM transfer_logs)");
        st.step();
        return st.int64(0);
    }

    std::int64_t tenant_ = 0;
};

TEST_F(LogsRetention, RecordsOlderThanTheRetentionPeriodGoAndYoungerOnesStay) {
    // The clock reads 2026-03-02T08:00; 180 days earlier is 2025-09-03T08:00.
    add_records_at("2025-09-03T07:59:59");
    add_records_at("2025-09-03T08:00:01");
    EXPECT_EQ(logs::apply_retention(db(), now_unix()), 2);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(logs::apply_retention(db(), now_unix()), 0) << "a second run removes nothing";

    db().execute("INSERT INTO app_settings(key, value) VALUES('log_retention_days', '7')");
    add_records_at("2026-02-24T09:00:00");
    EXPECT_EQ(logs::apply_retention(db(), now_unix()), 2) << "the September rows";
    EXPECT_EQ(rows(), 2);
}

} // namespace
} // namespace yanchu::test
