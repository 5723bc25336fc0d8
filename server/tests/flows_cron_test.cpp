// The cron parser and the next fire time, as tables. Times are read in the service's time zone;
// these cases pin TZ to Asia/Shanghai (no daylight saving) so the table holds anywhere.
#include "core/clock.hpp"
#include "flows/cron.hpp"

#include <cstdlib>
#include <gtest/gtest.h>

namespace yanchu::flows {
namespace {

class CronTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::optional<std::string> saved_;
};

struct NextCase {
    const char* cron;
    const char* after;
    const char* next;
    friend void PrintTo(const NextCase& c, std::ostream* os) {
        *os << "\"" << c.cron << "\" after " << c.after;
    }
};

class CronNext : public CronTest, public ::testing::WithParamInterface<NextCase> {};

TEST_P(CronNext, FiresAtTheNextMatchingMinute) {
    const NextCase& c = GetParam();
    CronParse parsed = parse_cron(c.cron);
    ASSERT_TRUE(parsed.schedule) << parsed.error;
    auto after = parse_iso_local(c.after);
    ASSERT_TRUE(after);
    auto next = next_fire(*parsed.schedule, *after);
    ASSERT_TRUE(next);
    EXPECT_EQ(iso_local(*next), c.next);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CronNext,
    ::testing::Values(
        // Every field's basics.
        NextCase{"0 9 * * *", "2026-05-01T08:59:00", "2026-05-01T09:00:00"},
        NextCase{"0 9 * * *", "2026-05-01T09:00:00", "2026-05-02T09:00:00"},
        NextCase{"*/30 * * * *", "2026-05-01T10:00:00", "2026-05-01T10:30:00"},
        NextCase{"*/30 * * * *", "2026-05-01T23:45:10", "2026-05-02T00:00:00"},
        NextCase{"5/20 * * * *", "2026-05-01T10:06:00", "2026-05-01T10:25:00"},
        NextCase{"0 9-11/2 * * *", "2026-05-01T09:30:00", "2026-05-01T11:00:00"},
        // Lists and ranges of weekdays: 2026-05-01 is a Friday.
        NextCase{"0 9 * * 1,3,5", "2026-05-01T09:00:00", "2026-05-04T09:00:00"},
        NextCase{"0 9 * * 1-5", "2026-05-02T00:00:00", "2026-05-04T09:00:00"},
        // Day of week 0 and 7 are both Sunday.
        NextCase{"0 8 * * 0", "2026-05-01T00:00:00", "2026-05-03T08:00:00"},
        NextCase{"0 8 * * 7", "2026-05-01T00:00:00", "2026-05-03T08:00:00"},
        // Month ends: the 31st skips months without one.
        NextCase{"0 0 31 * *", "2026-04-01T00:00:00", "2026-05-31T00:00:00"},
        NextCase{"0 0 31 * *", "2026-05-31T00:00:00", "2026-07-31T00:00:00"},
        NextCase{"59 23 30 * *", "2026-02-01T00:00:00", "2026-03-30T23:59:00"},
        // Leap day: only in leap years.
        NextCase{"0 12 29 2 *", "2026-01-01T00:00:00", "2028-02-29T12:00:00"},
        NextCase{"0 12 29 2 *", "2028-02-29T12:00:00", "2032-02-29T12:00:00"},
        // Both day fields restricted: either one fires (the 13th, or a Friday).
        NextCase{"0 0 13 * 5", "2026-05-02T00:00:00", "2026-05-08T00:00:00"},
        NextCase{"0 0 13 * 5", "2026-05-09T00:00:00", "2026-05-13T00:00:00"},
        // One day field starting with *: both must match.
        NextCase{"0 0 */2 * 5", "2026-05-01T00:00:00", "2026-05-15T00:00:00"},
        // Year end.
        NextCase{"0 0 1 1 *", "2026-12-31T23:59:00", "2027-01-01T00:00:00"}));

struct BadCase {
    const char* cron;
    const char* says;
};

class CronRefused : public CronTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(CronRefused, NamesTheProblem) {
    CronParse parsed = parse_cron(GetParam().cron);
    EXPECT_FALSE(parsed.schedule);
    EXPECT_NE(parsed.error.find(GetParam().says), std::string::npos) << parsed.error;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CronRefused,
    ::testing::Values(BadCase{"", "5 个字段"}, BadCase{"0 9 * *", "5 个字段"},
                      BadCase{"0 9 * * * *", "5 个字段"}, BadCase{"60 9 * * *", "分钟"},
                      BadCase{"0 24 * * *", "小时"}, BadCase{"0 9 0 * *", "日"},
                      BadCase{"0 9 * 13 *", "月"}, BadCase{"0 9 * * 8", "周"},
                      BadCase{"*/0 * * * *", "分钟"}, BadCase{"5-1 * * * *", "分钟"},
                      BadCase{"a * * * *", "分钟"}, BadCase{"0 9 1,,2 * *", "日"},
                      BadCase{"0 0 30 2 *", "永远不会触发"}));

} // namespace
} // namespace yanchu::flows
