/*
 * Keeps a company's BI figures per local day and hands them to the report. day_totals runs
 * drop_changed_days, reads the kept finished days, computes the missing ones in one compute_span
 * pass and stores them, all in one transaction; it then computes today and any later day live
 * after the commit, and never stores them. computed_day_totals runs the same compute_span with
 * nothing kept. platform_message_total keeps its own run of per-day message counts for every
 * company. forget_totals_through empties both stores for the days whose records were deleted.
 */
#include "analytics/day_totals.hpp"

#include "analytics/calendar.hpp"
#include "analytics/figures.hpp"
#include "core/clock.hpp"
#include "db/database.hpp"

#include <nlohmann/json.hpp>
#include <set>

namespace yanchu::analytics {

namespace {

using nlohmann::json;

// Late changes are looked for from this long before the last report, so a change written in
// a transaction that began before it and ended after it is still seen.
constexpr std::time_t kLateMargin = 300;

// Parses the day at local noon and asks local_date for the day -1 days before it, which is the
// next calendar day; mktime's normalising turns a month's last day into the next month's first.
// `day` must be a well-formed YYYY-MM-DD, because the parsed time is used without a check.
std::string day_after(const std::string& day) {
    return local_date(*parse_iso_local(day + "T12:00:00"), -1);
}

// ---- computing days from the records ----------------------------------------------------

// Every day of [first, after_last) gets an entry, so a day without records is kept too.
std::map<std::string, DayTotals> compute_span(db::Database& db, std::int64_t tenant,
                                              const std::string& first,
                                              const std::string& after_last) {
    // Keys are YYYY-MM-DD text, so string order is date order. That lets the loop below compare
    // days with `<`, and `after_last` is excluded.
    std::map<std::string, DayTotals> days;
    for (std::string d = first; d < after_last; d = day_after(d))
        days[d];
    {
        // A bare date sorts below every time stamp of that day. So `>= first` starts at first's
        // midnight and `< after_last` stops before after_last. Each row is one (date-and-hour,
        // agent, source) group with its transferred and total counts.
        auto st =
            db.query(std::string("SELECT substr(created_at, 1, 13), agent_id, ") + kSourceCodeSql +
                         ", SUM(CASE WHEN transferred != 0 THEN 1 ELSE 0 END), COUNT(*) FROM conversations"
                         " WHERE tenant_id = ? AND created_at >= ? AND created_at < ?"
                         " GROUP BY 1, 2, 3",
                     tenant, first, after_last);
        while (st.step()) {
            std::string hour_key = st.text(0);
            std::int64_t transferred = st.int64(3), n = st.int64(4);
            DayTotals& d = days[hour_key.substr(0, 10)];
            d.sessions += n;
            d.transferred += transferred;
            // Characters 11 and 12 are the hour after the `T`, so a key ending in "T09" gives 9. A
            // key too short to hold an hour counts as hour 0. An hour outside 0..23 is left out of
            // `hours` but stays in sessions and sources.
            int hour = hour_key.size() >= 13 ? std::atoi(hour_key.c_str() + 11) : 0;
            if (hour >= 0 && hour < 24) d.hours[static_cast<std::size_t>(hour)] += n;
            d.sources[st.text(2)] += n;
            // A session nobody held counts in the day's totals but in no agent's.
            if (!st.is_null(1)) {
                AgentTotals& a = d.agents[st.int64(1)];
                a.sessions += n;
                a.transferred += transferred;
            }
        }
    }
    {
        // A rating belongs to its session's day, and to the rated agent (else the one who held
        // the session).
        auto st = db.query("SELECT substr(c.created_at, 1, 10), COALESCE(r.agent_id, c.agent_id),"
                           " r.stars, COUNT(*) FROM conversations c JOIN ratings r"
                           " ON r.conversation_id = c.id WHERE c.tenant_id = ?"
                           " AND c.created_at >= ? AND c.created_at < ? GROUP BY 1, 2, 3",
                           tenant, first, after_last);
        while (st.step()) {
            int stars = st.int32(2);
            // A rating outside 1..5 is skipped everywhere, in the day's ratings and in the
            // agent's.
            if (stars < 1 || stars > 5) continue;
            std::int64_t n = st.int64(3);
            DayTotals& d = days[st.text(0)];
            d.ratings[static_cast<std::size_t>(stars - 1)] += n;
            if (!st.is_null(1)) {
                AgentTotals& a = d.agents[st.int64(1)];
                a.rated += n;
                // Keeps the star sum, so an average is stars / rated. For example, three 4-star
                // ratings add 3 to rated and 12 to stars.
                a.stars += n * stars;
            }
        }
    }
    {
        // Messages count on the day they were written, not on their conversation's day as ratings
        // do.
        auto st = db.query("SELECT substr(created_at, 1, 10), sender, COUNT(*) FROM messages"
                           " WHERE tenant_id = ? AND created_at >= ? AND created_at < ?"
                           " GROUP BY 1, 2",
                           tenant, first, after_last);
        while (st.step())
            days[st.text(0)].senders[st.text(1)] += st.int64(2);
    }
    {
        auto st = db.query("SELECT substr(created_at, 1, 10), trigger_type, COUNT(*)"
                           " FROM transfer_logs WHERE tenant_id = ? AND created_at >= ?"
                           " AND created_at < ? GROUP BY 1, 2",
                           tenant, first, after_last);
        while (st.step())
            days[st.text(0)].triggers[st.text(1)] += st.int64(2);
    }
    {
        // Questions are grouped after trimming, so ones that differ only in surrounding spaces
        // merge. MIN(id) keeps the first asking for ordering ties.
        auto st = db.query("SELECT substr(created_at, 1, 10), TRIM(question), COUNT(*), MIN(id)"
                           " FROM knowledge_misses WHERE tenant_id = ? AND created_at >= ?"
                           " AND created_at < ? GROUP BY 1, 2",
                           tenant, first, after_last);
        while (st.step())
            days[st.text(0)].misses[st.text(1)] = {st.int64(2), st.int64(3)};
    }
    {
        // Each (conversation, bot) pair once a day, in day order per pair.
        auto st = db.query(
            "SELECT DISTINCT m.conversation_id, k.bot_id, substr(m.created_at, 1, 10),"
            " substr(c.created_at, 1, 10) FROM messages m JOIN knowledge k ON k.id = m.knowledge_id"
            " JOIN conversations c ON c.id = m.conversation_id WHERE m.tenant_id = ?"
            " AND m.created_at >= ? AND m.created_at < ? AND m.knowledge_id IS NOT NULL"
            " AND k.tenant_id = ? AND k.bot_id IS NOT NULL ORDER BY 1, 2, 3",
            tenant, first, after_last, tenant);
        // The rows come sorted by conversation, bot and day, so a change of either id starts a new
        // pair. `previous` then holds the latest earlier day this pair was answered.
        std::int64_t pair_conversation = -1, pair_bot = -1;
        std::string previous;
        while (st.step()) {
            std::int64_t conversation = st.int64(0), bot = st.int64(1);
            std::string day = st.text(2);
            if (conversation != pair_conversation || bot != pair_bot) {
                pair_conversation = conversation;
                pair_bot = bot;
                previous.clear();
                // Only a conversation begun on an earlier day can have been answered before.
                if (st.text(3) < day) {
                    auto before = db.query(
                        "SELECT MAX(substr(m.created_at, 1, 10)) FROM messages m"
                        " JOIN knowledge k ON k.id = m.knowledge_id WHERE m.conversation_id = ?"
                        " AND m.created_at < ? AND k.tenant_id = ? AND k.bot_id = ?",
                        conversation, day, tenant, bot);
                    if (before.step() && !before.is_null(0)) previous = before.text(0);
                }
            }
            BotTotals& b = days[day].bots[bot];
            b.answered += 1;
            // For example, a bot answers a conversation on an earlier day Z and on days A and C of
            // the span. Then A records Z and C records A, so a range can count the conversation
            // once.
            if (!previous.empty()) b.answered_before.push_back(previous);
            previous = day;
        }
    }
    return days;
}

// ---- keeping days ---------------------------------------------------------------------------

json to_json(const DayTotals& d) {
    // JSON object keys are strings, so agent and bot ids become decimal text. from_json turns them
    // back with stoll.
    json agents = json::object();
    for (const auto& [id, a] : d.agents)
        agents[std::to_string(id)] = {a.sessions, a.transferred, a.rated, a.stars};
    json misses = json::object();
    for (const auto& [question, m] : d.misses)
        misses[question] = {m.count, m.first_id};
    json bots = json::object();
    for (const auto& [id, b] : d.bots)
        bots[std::to_string(id)] = {b.answered, b.answered_before};
    return {{"sessions", d.sessions}, {"transferred", d.transferred},
            {"hours", d.hours},       {"sources", d.sources},
            {"agents", agents},       {"ratings", d.ratings},
            {"senders", d.senders},   {"triggers", d.triggers},
            {"misses", misses},       {"bots", bots}};
}

// Each key is read with at(), so a kept row without one of them throws rather than yielding zeros.
DayTotals from_json(const json& j) {
    DayTotals d;
    d.sessions = j.at("sessions").get<std::int64_t>();
    d.transferred = j.at("transferred").get<std::int64_t>();
    d.hours = j.at("hours").get<std::array<std::int64_t, 24>>();
    d.ratings = j.at("ratings").get<std::array<std::int64_t, 5>>();
    d.sources = j.at("sources").get<std::map<std::string, std::int64_t>>();
    d.senders = j.at("senders").get<std::map<std::string, std::int64_t>>();
    d.triggers = j.at("triggers").get<std::map<std::string, std::int64_t>>();
    for (const auto& [id, a] : j.at("agents").items())
        d.agents[std::stoll(id)] = {a[0].get<std::int64_t>(), a[1].get<std::int64_t>(),
                                    a[2].get<std::int64_t>(), a[3].get<std::int64_t>()};
    for (const auto& [question, m] : j.at("misses").items())
        d.misses[question] = {m[0].get<std::int64_t>(), m[1].get<std::int64_t>()};
    for (const auto& [id, b] : j.at("bots").items())
        d.bots[std::stoll(id)] = {b[0].get<std::int64_t>(), b[1].get<std::vector<std::string>>()};
    return d;
}

// Which entries answer for which bot: a change here changes every day's bot figures.
std::string bot_owners(db::Database& db, std::int64_t tenant) {
    // Builds an "id:bot," fingerprint ordered by entry id. Adding, removing or re-owning any owned
    // entry changes the text, and the stored copy is compared with it. A company without owned
    // entries gives an empty string.
    std::string out;
    auto st = db.query("SELECT id, bot_id FROM knowledge WHERE tenant_id = ? AND bot_id IS NOT NULL"
                       " ORDER BY id",
                       tenant);
    while (st.step())
        out += std::to_string(st.int64(0)) + ":" + std::to_string(st.int64(1)) + ",";
    return out;
}

// Drops the kept days that changed since the company's last report (see the header).
void drop_changed_days(db::Database& db, std::int64_t tenant, const std::string& today,
                       std::time_t now) {
    const std::string owners = bot_owners(db, tenant);
    auto mark =
        db.query("SELECT checked_at, bot_owners FROM bi_day_marks WHERE tenant_id = ?", tenant);
    // Every kept day of the company goes in these cases: no mark yet (first report), an unreadable
    // checked_at, a clock before it, or a changed fingerprint.
    bool everything = true;
    std::set<std::string> changed;
    if (mark.step()) {
        std::string checked_at = mark.text(0);
        auto checked = parse_iso_local(checked_at);
        everything = !checked || now < *checked || mark.text(1) != owners;
        if (!everything) {
            // For example, a report checked at 10:00:00 makes this one look from 09:55:00.
            std::string since = iso_local(*checked - kLateMargin);
            // Only days of conversations created before today are returned, since today is never
            // kept. A day appears if a message or rating was written for one of its conversations
            // since then.
            auto st = db.query("SELECT DISTINCT substr(c.created_at, 1, 10) FROM messages m"
                               " JOIN conversations c ON c.id = m.conversation_id"
                               " WHERE m.tenant_id = ? AND m.created_at >= ? AND c.created_at < ?"
                               " UNION SELECT substr(c.created_at, 1, 10) FROM ratings r"
                               " JOIN conversations c ON c.id = r.conversation_id"
                               " WHERE r.tenant_id = ? AND r.created_at >= ? AND c.created_at < ?",
                               tenant, since, today, tenant, since, today);
            while (st.step())
                changed.insert(st.text(0));
        }
    }
    if (everything) db.execute("DELETE FROM bi_day_totals WHERE tenant_id = ?", tenant);
    for (const std::string& day : changed)
        db.execute("DELETE FROM bi_day_totals WHERE tenant_id = ? AND day = ?", tenant, day);
    // The mark moves to `now` even after dropping everything, so the next report looks only at
    // changes after this one.
    db.execute("INSERT INTO bi_day_marks(tenant_id, checked_at, bot_owners) VALUES(?, ?, ?)"
               " ON CONFLICT(tenant_id) DO UPDATE SET checked_at = excluded.checked_at,"
               " bot_owners = excluded.bot_owners",
               tenant, iso_local(now), owners);
}

} // namespace

std::int64_t DayTotals::messages() const {
    std::int64_t n = 0;
    for (const auto& [sender, count] : senders)
        n += count;
    return n;
}

std::map<std::string, DayTotals> day_totals(db::Database& db, std::int64_t tenant,
                                            const std::vector<std::string>& days, std::time_t now) {
    std::map<std::string, DayTotals> out;
    // An empty list returns before the transaction, so the mark is not moved.
    if (days.empty()) return out;
    const std::string today = local_date(now);
    db::Transaction tx(db);
    drop_changed_days(db, tenant, today, now);

    std::vector<std::string> missing;
    // A range that starts today or later has no finished day to read or keep.
    if (days.front() < today) {
        auto st = db.query("SELECT day, totals FROM bi_day_totals WHERE tenant_id = ?"
                           " AND day >= ? AND day <= ?",
                           tenant, days.front(), days.back());
        while (st.step())
            out.emplace(st.text(0), from_json(json::parse(st.text(1))));
        // A finished day is missing when it has no kept row, whether it was never computed or was
        // just dropped.
        for (const std::string& day : days)
            if (day < today && !out.count(day)) missing.push_back(day);
    }
    if (!missing.empty()) {
        // One pass over the span of the missing days; the days between already kept are
        // computed again but not stored again.
        auto computed = compute_span(db, tenant, missing.front(), day_after(missing.back()));
        for (const std::string& day : missing) {
            // compute_span gives an entry to every day of its span, so each missing day is found
            // here, with zeros if it had no records.
            DayTotals& d = computed[day];
            db.execute("INSERT INTO bi_day_totals(tenant_id, day, totals) VALUES(?, ?, ?)"
                       " ON CONFLICT(tenant_id, day) DO UPDATE SET totals = excluded.totals",
                       tenant, day, to_json(d).dump());
            out[day] = std::move(d);
        }
    }
    // Committed before the live days are computed, so they are read outside the transaction and
    // are never written.
    tx.commit();

    if (days.back() >= today) {
        // Text comparison picks the later of the range's start and today.
        std::string first_live = std::max(days.front(), today);
        for (auto& [day, d] : compute_span(db, tenant, first_live, day_after(days.back())))
            out[day] = std::move(d);
    }
    return out;
}

std::map<std::string, DayTotals> computed_day_totals(db::Database& db, std::int64_t tenant,
                                                     const std::string& first_day,
                                                     const std::string& last_day) {
    // The last day is included by asking for the span up to the day after it.
    return compute_span(db, tenant, first_day, day_after(last_day));
}

std::int64_t platform_message_total(db::Database& db, std::time_t now) {
    const std::string today = local_date(now);
    std::vector<std::int64_t> tenants;
    {
        auto st = db.query("SELECT id FROM tenants ORDER BY id");
        while (st.step())
            tenants.push_back(st.int64(0));
    }
    // Per company, so every count reads the (tenant, time) index rather than the whole table.
    auto count_from = [&](const std::string& first, const std::string& after_last) {
        std::map<std::string, std::int64_t> per_day;
        for (std::int64_t tenant : tenants) {
            auto st = db.query("SELECT substr(created_at, 1, 10), COUNT(*) FROM messages"
                               " WHERE tenant_id = ? AND created_at >= ? AND created_at < ?"
                               " GROUP BY 1",
                               tenant, first, after_last);
            while (st.step())
                per_day[st.text(0)] += st.int64(1);
        }
        return per_day;
    };

    db::Transaction tx(db);
    // Empty when nothing is kept. The empty string sorts below every date, so the next two tests
    // treat that as 'nothing counted yet'.
    std::string kept_through;
    {
        auto st = db.query("SELECT MAX(day) FROM platform_message_days");
        if (st.step() && !st.is_null(0)) kept_through = st.text(0);
    }
    // A kept day of today or later means the clock went back, so every kept day is dropped.
    if (kept_through >= today) { // the clock went back: count again
        db.execute("DELETE FROM platform_message_days");
        kept_through.clear();
    }
    // Every finished day after the last kept one, an empty day as 0 so it is not counted again.
    const std::string yesterday = local_date(now, 1);
    if (kept_through < yesterday) {
        // An empty start sorts below every created_at, so the first count covers all history
        // before today.
        std::string first = kept_through.empty() ? "" : day_after(kept_through);
        auto per_day = count_from(first, today);
        // If nothing was kept and no message exists, nothing is written, and the next call scans
        // again.
        if (!per_day.empty() || !kept_through.empty()) {
            // Each day from the first counted one, or from the day after the last kept one,
            // through yesterday gets a row, 0 included. The run stays unbroken, so MAX(day) tells
            // how far counting reached.
            std::string from = kept_through.empty() ? per_day.begin()->first : first;
            for (std::string d = from; d < today; d = day_after(d))
                db.execute("INSERT INTO platform_message_days(day, messages) VALUES(?, ?)"
                           " ON CONFLICT(day) DO UPDATE SET messages = excluded.messages",
                           d, per_day.count(d) ? per_day[d] : 0);
        }
    }
    std::int64_t total = 0;
    {
        auto st = db.query("SELECT COALESCE(SUM(messages), 0) FROM platform_message_days");
        st.step();
        total = st.int64(0);
    }
    tx.commit();
    // Every time stamp from today's midnight on sorts below "9999", so this counts today's
    // messages and any with a later stamp.
    for (const auto& [day, n] : count_from(today, "9999"))
        total += n;
    return total;
}

void forget_totals_through(db::Database& db, const std::string& last_day) {
    // No company filter: every company's kept days through `last_day` go.
    db.execute("DELETE FROM bi_day_totals WHERE day <= ?", last_day);
    // The platform's kept days must stay one unbroken run; they are counted again from the
    // start.
    db.execute("DELETE FROM platform_message_days");
}

} // namespace yanchu::analytics
