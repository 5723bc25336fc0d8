// A company's BI figures per local day, so a report over many days reads one kept row per
// finished day instead of every conversation and message again.
//
// A finished day (before today) is computed once from the records and kept in
// `bi_day_totals`; today and any later day of a range are computed live on every report. A kept
// day is dropped, and computed again when next asked for, when a late change reaches it:
//   - a conversation created that day gets a new message (a hand-over, an agent taking it or
//     giving it back each write one), or a rating: found by the messages and ratings written
//     since the company's last report (`bi_day_marks.checked_at`, less a margin);
//   - a knowledge entry changes bot (or is removed): every kept day of the company goes, since
//     a bot's sessions follow its entries;
//   - the clock stands before the last report (a restored or re-timed machine): every kept day
//     of the company goes;
//   - log retention deletes messages and hand-overs: forget_totals_through().
// Tickets and flow runs change status long after their day, so the report reads them live.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace yanchu {
namespace db {
class Database;
}

namespace analytics {

struct AgentTotals {
    std::int64_t sessions = 0, transferred = 0, rated = 0, stars = 0;
};

// The conversations a bot answered from its own knowledge on a day: `answered`, and for each
// of them that it had also answered on an earlier day, that day (the latest), so a range
// counts each conversation once.
struct BotTotals {
    std::int64_t answered = 0;
    std::vector<std::string> answered_before;
};

struct MissTotals {
    std::int64_t count = 0;
    std::int64_t first_id = 0; // orders equally frequent questions by their first asking
};

struct DayTotals {
    std::int64_t sessions = 0, transferred = 0;
    std::array<std::int64_t, 24> hours{};         // sessions per local hour
    std::map<std::string, std::int64_t> sources;  // sessions per source code (figures.hpp)
    std::map<std::int64_t, AgentTotals> agents;   // by the agent who held (or was rated for) it
    std::array<std::int64_t, 5> ratings{};        // ratings of the day's sessions by stars - 1
    std::map<std::string, std::int64_t> senders;  // messages per sender
    std::map<std::string, std::int64_t> triggers; // hand-over records per trigger type
    std::map<std::string, MissTotals> misses;     // unanswered questions, trimmed
    std::map<std::int64_t, BotTotals> bots;

    std::int64_t messages() const;
};

// The totals of each of `days` (local dates, oldest first, consecutive) as the records give
// them at `now`.
std::map<std::string, DayTotals> day_totals(db::Database& db, std::int64_t tenant_id,
                                            const std::vector<std::string>& days, std::time_t now);

// Straight from the records, keeping nothing: the reference the kept totals must equal.
std::map<std::string, DayTotals> computed_day_totals(db::Database& db, std::int64_t tenant_id,
                                                     const std::string& first_day,
                                                     const std::string& last_day);

// Every company's messages, all time: finished days are counted once and kept in
// `platform_message_days`, today is counted live.
std::int64_t platform_message_total(db::Database& db, std::time_t now);

// Records up to and including `last_day` were deleted: what was kept about them is dropped.
void forget_totals_through(db::Database& db, const std::string& last_day);

} // namespace analytics
} // namespace yanchu
