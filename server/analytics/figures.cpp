/*
 * Computes the dashboard figures with aggregate SQL over conversations, ratings, knowledge_misses,
 * knowledge and tenants, either for one tenant or for the whole platform. A Scope chooses the
 * tenant condition bound as ?1. A Period built from `now` supplies the date bounds ?2 and ?3 and
 * the idle cut-off ?4. Small query helpers fill SessionCounts and RatingCounts, and
 * tenant_overview and platform_overview turn these into the JSON summary, hourly, daily,
 * rating_dist and sources sections. The platform view also ranks tenants by rerunning the same
 * per-tenant counts over a fixed 7-day Period.
 */
#include "analytics/figures.hpp"

#include "analytics/calendar.hpp"
#include "analytics/day_totals.hpp"
#include "analytics/rates.hpp"
#include "core/clock.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>

namespace yanchu::analytics {

namespace {

using nlohmann::json;

// A bot conversation with no message for this long counts as ended, not as online.
constexpr std::time_t kIdleSeconds = 30 * 60;

// Which tenant the figures cover; none means every tenant. Bound as ?1 in every query below.
using Scope = std::optional<std::int64_t>;

// The scope's condition. A tenant and the whole platform get different SQL texts, so each is
// planned along its own index (tenant_id, …) or (…) instead of one plan that scans both ways.
std::string in_scope(const Scope& scope) {
    // With no tenant the condition never reads tenant_id, so every row passes as long as the empty
    // scope binds ?1 as NULL.
    return scope ? "tenant_id = ?1" : "?1 IS NULL";
}

// Local-date bounds of a range, bound as ?2 (first day) and ?3 (the day after today), plus the
// idle cut-off ?4 for queries that tell ended and online conversations apart.
struct Period {
    // Bounds are compared as strings against created_at timestamps: a timestamp whose date equals
    // `first` sorts after that bare date because it is longer with the same prefix, so the first
    // day is included and the day named by `after_last` is excluded.
    std::vector<std::string> days; // oldest first
    std::string first;
    std::string after_last;
    std::string idle_before;

    // `count` must be at least 1, because `first` is read from days.front().
    Period(std::time_t now, int count)
        : days(last_days(now, count)), first(days.front()), after_last(local_date(now, -1)),
          idle_before(iso_local(now - kIdleSeconds)) {}
};

// `ended` and `AI-resolved` as SQL over a conversations row, with ?4 the idle cut-off.
constexpr const char* kEnded =
    "(status = 'closed' OR (status = 'ai' AND COALESCE(last_message_at, created_at) < ?4))";
// kEnded is wrapped in parentheses so that this AND applies to the whole ended test, not only to
// its second OR branch.
constexpr const char* kAiResolved =
    " AND transferred = 0 AND NOT EXISTS (SELECT 1 FROM knowledge_misses m"
    " WHERE m.conversation_id = conversations.id)";

// The field order matches the four columns of session_counts_select, which read_counts relies on.
struct SessionCounts {
    std::int64_t sessions = 0;
    std::int64_t ended = 0;
    std::int64_t ai_resolved = 0;
    std::int64_t transferred = 0;
};

// SUM over zero rows is NULL in SQL, so each SUM is wrapped in COALESCE to give 0, matching
// COUNT(*). Callers append FROM and WHERE themselves and must bind ?4, which kEnded uses.
std::string session_counts_select() {
    return std::string("SELECT COUNT(*), COALESCE(SUM(CASE WHEN ") + kEnded +
           " THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN " + kEnded + kAiResolved +
           " THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN transferred != 0 THEN 1 ELSE 0 END), 0)";
}

// Reads four consecutive columns starting at first_column; daily passes 0 and keeps the date in
// column 4 after them.
SessionCounts read_counts(db::Statement& st, int first_column) {
    return {st.int64(first_column), st.int64(first_column + 1), st.int64(first_column + 2),
            st.int64(first_column + 3)};
}

SessionCounts session_counts(db::Database& db, const Scope& scope, const Period& p) {
    auto st = db.query(session_counts_select() + " FROM conversations WHERE " + in_scope(scope) +
                           " AND created_at >= ?2 AND created_at < ?3",
                       scope, p.first, p.after_last, p.idle_before);
    // An aggregate without GROUP BY always yields exactly one row, even over no conversations, so
    // a single step is enough.
    st.step();
    return read_counts(st, 0);
}

std::int64_t online_sessions(db::Database& db, const Scope& scope, const Period& p) {
    // Two counts rather than one OR, so both read an index: (…, status, closed_at) for the
    // queue and the conversations in progress, (…, status, recent message) for the bot's.
    std::string where = " FROM conversations WHERE " + in_scope(scope);
    // Here the idle cut-off is bound as ?2, not ?4. For status `ai` this test is the exact
    // complement of the idle branch of kEnded: a conversation last messaged 10 minutes ago counts
    // as online, one messaged 40 minutes ago counts as ended.
    auto st = db.query("SELECT (SELECT COUNT(*)" + where +
                           " AND status IN ('waiting', 'active')), (SELECT COUNT(*)" + where +
                           " AND status = 'ai' AND COALESCE(last_message_at, created_at) >= ?2)",
                       scope, p.idle_before);
    st.step();
    return st.int64(0) + st.int64(1);
}

// Counts kept per star. For example, two 5-star ratings and one 3-star rating give count 3 and
// stars_sum 13.
struct RatingCounts {
    std::array<std::int64_t, 5> by_star{}; // index stars - 1
    std::int64_t count() const {
        std::int64_t n = 0;
        for (auto c : by_star)
            n += c;
        return n;
    }
    std::int64_t stars_sum() const {
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < by_star.size(); ++i)
            sum += by_star[i] * static_cast<std::int64_t>(i + 1);
        return sum;
    }
};

RatingCounts rating_counts(db::Database& db, const Scope& scope, const Period& p) {
    RatingCounts out;
    auto st = db.query("SELECT stars, COUNT(*) FROM ratings WHERE " + in_scope(scope) +
                           " AND created_at >= ?2 AND created_at < ?3 GROUP BY stars",
                       scope, p.first, p.after_last);
    // Star values outside 1 to 5 are skipped, so they count in neither the total nor the sum.
    while (st.step()) {
        int stars = st.int32(0);
        if (stars >= 1 && stars <= 5)
            out.by_star[static_cast<std::size_t>(stars - 1)] = st.int64(1);
    }
    return out;
}

json ai_rate_or_null(const SessionCounts& c) {
    // Only the summary gets null here; daily and company_ranking call percent directly, even when
    // nothing has ended.
    return c.ended == 0 ? json(nullptr) : json(percent(c.ai_resolved, c.ended));
}

// Today's sessions per local hour: always 24 items, "00:00" to "23:00".
json hourly(db::Database& db, const Scope& scope, std::time_t now) {
    // Hours without conversations stay 0, so all 24 entries are always present.
    std::array<std::int64_t, 24> per_hour{};
    std::string today = local_date(now);
    // SQL substr is 1-based, so characters 12 and 13 are the hour of a timestamp shaped like date,
    // T, then HH. The bounds are today and the day after, whatever the requested range.
    auto st = db.query("SELECT CAST(substr(created_at, 12, 2) AS INTEGER), COUNT(*)"
                       " FROM conversations WHERE " +
                           in_scope(scope) + " AND created_at >= ?2 AND created_at < ?3 GROUP BY 1",
                       scope, today, local_date(now, -1));
    while (st.step()) {
        int hour = st.int32(0);
        if (hour >= 0 && hour < 24) per_hour[static_cast<std::size_t>(hour)] = st.int64(1);
    }
    json out = json::array();
    for (int h = 0; h < 24; ++h) {
        // Eight bytes hold "HH:00" plus its terminating NUL.
        char label[8];
        std::snprintf(label, sizeof label, "%02d:00", h);
        out.push_back({{"hour", label}, {"sessions", per_hour[static_cast<std::size_t>(h)]}});
    }
    return out;
}

// One item per day of the range, oldest first; `date` is the label "MM-DD", `day` the full
// ISO date.
json daily(db::Database& db, const Scope& scope, const Period& p) {
    // GROUP BY 5 groups on the fifth selected column, the date prefix, which is read back as
    // zero-based column 4.
    std::map<std::string, SessionCounts> by_day;
    auto st =
        db.query(session_counts_select() + ", substr(created_at, 1, 10) FROM conversations WHERE " +
                     in_scope(scope) + " AND created_at >= ?2 AND created_at < ?3 GROUP BY 5",
                 scope, p.first, p.after_last, p.idle_before);
    while (st.step())
        by_day[st.text(4)] = read_counts(st, 0);
    json out = json::array();
    // Iterating p.days instead of the query rows keeps one entry per day, in order, with days that
    // have no conversations filled with zero counts. substr(5) drops the year and its dash.
    for (const std::string& day : p.days) {
        SessionCounts c = by_day.count(day) ? by_day[day] : SessionCounts{};
        out.push_back({{"date", day.substr(5)},
                       {"day", day},
                       {"sessions", c.sessions},
                       {"ai_rate", percent(c.ai_resolved, c.ended)}});
    }
    return out;
}

// Highest star first, every star present.
json rating_dist(const RatingCounts& r) {
    // Counting down from 5 puts the highest star first and keeps stars with zero ratings.
    json out = json::array();
    for (int star = 5; star >= 1; --star)
        out.push_back({{"star", star}, {"count", r.by_star[static_cast<std::size_t>(star - 1)]}});
    return out;
}

struct SourceLabel {
    const char* code;
    const char* label;
};
// In the order a tie is listed. The official account arrives as `wechat` from conversations
// and as `wechat_mp` from channel records; both are the same source.
constexpr std::array<SourceLabel, 5> kSources{{{"web", "网页"},
                                               {"wechat", "公众号"},
                                               {"miniapp", "小程序"},
                                               {"douyin", "抖音"},
                                               {"wecom", "企业微信"}}};

// Sessions of the range per source (see sources_list).
json sources(db::Database& db, const Scope& scope, const Period& p) {
    // kSourceCodeSql merges empty and `web` sources, and `wechat_mp` into `wechat`, before
    // grouping, so each code arrives once.
    std::map<std::string, std::int64_t> per_source;
    auto st =
        db.query(std::string("SELECT ") + kSourceCodeSql + ", COUNT(*) FROM conversations WHERE " +
                     in_scope(scope) + " AND created_at >= ?2 AND created_at < ?3 GROUP BY 1",
                 scope, p.first, p.after_last);
    while (st.step())
        per_source[st.text(0)] += st.int64(1);
    return sources_list(per_source);
}

// Runs a query expected to return one integer in its first column, binding args in order.
template <typename... Args>
std::int64_t count_of(db::Database& db, const char* sql, Args&&... args) {
    auto st = db.query(sql, std::forward<Args>(args)...);
    st.step();
    return st.int64(0);
}
// Shared by both overviews; each caller then adds transfer_rate and its own extra fields.
json common_summary(const SessionCounts& c, const RatingCounts& r, std::int64_t online) {
    return {{"total_sessions", c.sessions},
            {"ai_rate", ai_rate_or_null(c)},
            {"avg_rating", average(r.stars_sum(), r.count())},
            {"rated_count", r.count()},
            {"online_sessions", online}};
}

// Tenants by sessions of the last 7 days, most first (ties: oldest tenant first).
json company_ranking(db::Database& db, std::time_t now) {
    // Reading tenants ORDER BY id and then using stable_sort keeps the lower id first among equal
    // session counts. Each tenant costs two queries, a session count and a rating count, over the
    // same 7-day period whatever range was requested.
    constexpr std::size_t kShown = 10;
    Period week(now, 7);
    struct Row {
        std::int64_t id;
        std::string name, plan;
        SessionCounts counts;
        RatingCounts ratings;
    };
    std::vector<Row> rows;
    auto st = db.query("SELECT id, name, plan FROM tenants ORDER BY id");
    while (st.step())
        rows.push_back({st.int64(0), st.text(1), st.text(2), {}, {}});
    for (Row& r : rows) {
        r.counts = session_counts(db, r.id, week);
        r.ratings = rating_counts(db, r.id, week);
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.counts.sessions > b.counts.sessions;
    });
    json out = json::array();
    for (std::size_t i = 0; i < rows.size() && i < kShown; ++i) {
        const Row& r = rows[i];
        out.push_back({{"company_id", r.id},
                       {"name", r.name},
                       {"plan", r.plan},
                       {"sessions", r.counts.sessions},
                       {"ai_rate", percent(r.counts.ai_resolved, r.counts.ended)},
                       {"avg_rating", average(r.ratings.stars_sum(), r.ratings.count())}});
    }
    return out;
}

} // namespace

bool valid_range(int days) {
    return days == 7 || days == 30 || days == 90;
}

// Period needs days of at least one, and valid_range accepts only 7, 30 or 90. miss_count and
// kb_count bind tenant_id directly and ignore the range.
json tenant_overview(db::Database& db, std::int64_t tenant_id, int days, std::time_t now) {
    Scope scope = tenant_id;
    Period period(now, days);
    SessionCounts counts = session_counts(db, scope, period);
    RatingCounts ratings = rating_counts(db, scope, period);
    json summary = common_summary(counts, ratings, online_sessions(db, scope, period));
    // The denominator is all sessions of the range, not only the ended ones.
    summary["transfer_rate"] = percent(counts.transferred, counts.sessions);
    summary["miss_count"] = count_of(
        db, "SELECT COUNT(*) FROM knowledge_misses WHERE tenant_id = ?1 AND status = 'pending'",
        tenant_id);
    summary["kb_count"] =
        count_of(db, "SELECT COUNT(*) FROM knowledge WHERE tenant_id = ?1", tenant_id);
    return {{"days", days},
            {"summary", summary},
            {"hourly", hourly(db, scope, now)},
            {"daily", daily(db, scope, period)},
            {"rating_dist", rating_dist(ratings)},
            {"sources", sources(db, scope, period)}};
}

// rank is a code's index in kSources, or kSources.size() for an unknown code, since find_if then
// returns end. For example, web 5, douyin 5 and a custom code with 5 come out as web, douyin, then
// the custom code, which is labelled with its own code.
json sources_list(const std::map<std::string, std::int64_t>& per_source) {
    struct Row {
        std::string code;
        std::int64_t value;
        std::size_t rank;
    };
    std::vector<Row> rows;
    for (const auto& [code, value] : per_source) {
        // Zero counts are dropped here, so a source present in the map but without sessions is not
        // listed.
        if (value == 0) continue;
        auto known = std::find_if(kSources.begin(), kSources.end(),
                                  [&](const SourceLabel& s) { return code == s.code; });
        rows.push_back({code, value, static_cast<std::size_t>(known - kSources.begin())});
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.value != b.value) return a.value > b.value;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.code < b.code;
    });
    json out = json::array();
    for (const Row& r : rows) {
        std::string name = r.rank < kSources.size() ? kSources[r.rank].label : r.code;
        out.push_back({{"name", name}, {"source", r.code}, {"value", r.value}});
    }
    return out;
}

json platform_overview(db::Database& db, int days, std::time_t now) {
    // An empty Scope selects every tenant. company_ranking keeps its own 7-day window regardless
    // of `days`.
    Scope all;
    Period period(now, days);
    SessionCounts counts = session_counts(db, all, period);
    RatingCounts ratings = rating_counts(db, all, period);
    json summary = common_summary(counts, ratings, online_sessions(db, all, period));
    summary["transfer_rate"] = percent(counts.transferred, counts.sessions);
    // companies counts every tenant, while active_companies counts only those with status
    // `enabled`.
    summary["companies"] = count_of(db, "SELECT COUNT(*) FROM tenants");
    summary["active_companies"] =
        count_of(db, "SELECT COUNT(*) FROM tenants WHERE status = 'enabled'");
    summary["total_messages"] = platform_message_total(db, now);
    return {{"days", days},
            {"summary", summary},
            {"hourly", hourly(db, all, now)},
            {"daily", daily(db, all, period)},
            {"rating_dist", rating_dist(ratings)},
            {"sources", sources(db, all, period)},
            {"company_ranking", company_ranking(db, now)}};
}

} // namespace yanchu::analytics
