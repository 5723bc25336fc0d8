/*
 * Manages the tenant's knowledge suggestions stored in knowledge_suggestions. generate_suggestions
 * reads pending rows of knowledge_misses from the last seven days and groups them by a normalised
 * question key. Each frequent group becomes a suggestion, and the run is stamped in
 * suggestion_analysis_runs, which analyse_if_due checks against the latest 03:00. apply and ignore
 * first load the row through pending_suggestion, which enforces tenant and pending state, and only
 * then mark it, inside one transaction. apply also writes a knowledge entry and resolves every
 * pending miss whose question has the same key.
 */
#include "analytics/suggestions.hpp"

#include "analytics/calendar.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "db/database.hpp"

#include <map>
#include <vector>

namespace yanchu::analytics {

namespace {

using nlohmann::json;

// The order of these columns is the order of the indexes that record reads, 0 to 8. Changing one
// without the other shifts fields.
constexpr const char* kColumns = "id, question, frequency, period_start, candidate_answer,"
                                 " suggestion, status, created_at, handled_at";

// Builds one list item from a row selected with kColumns. The nullable candidate_answer and
// handled_at columns become JSON null rather than empty text.
json record(db::Statement& st) {
    auto optional = [&](int column) -> json {
        auto v = st.optional_text(column);
        return v ? json(*v) : json(nullptr);
    };
    return {{"id", st.int64(0)},
            {"question", st.text(1)},
            {"frequency", st.int64(2)},
            {"period_start", st.text(3)},
            {"candidate_answer", optional(4)},
            {"suggestion", st.text(5)},
            {"status", st.text(6)},
            {"created_at", st.text(7)},
            {"handled_at", optional(8)}};
}

// Only the two columns apply_suggestion needs from the pending row.
struct Pending {
    std::string question;
    std::optional<std::string> candidate_answer;
};

// The suggestion when it belongs to the tenant and is still pending; 404 / 409 otherwise.
Pending pending_suggestion(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    // Filtering on tenant_id as well as id makes another tenant's suggestion indistinguishable
    // from a missing one, so both give 404.
    auto st = db.query("SELECT question, candidate_answer, status FROM knowledge_suggestions"
                       " WHERE id = ? AND tenant_id = ?",
                       id, tenant_id);
    if (!st.step()) throw_not_found("建议不存在或已被删除");
    if (st.text(2) != "pending") throw HttpError(409, "该建议已处理");
    return {st.text(0), st.optional_text(1)};
}

// Does not filter by tenant. Both callers run pending_suggestion first, in the same transaction.
// For ignore, knowledge_id is written as NULL.
void mark(db::Database& db, std::int64_t id, const char* status,
          std::optional<std::int64_t> knowledge_id) {
    db.execute("UPDATE knowledge_suggestions SET status = ?, knowledge_id = ?, handled_at = ?"
               " WHERE id = ?",
               status, knowledge_id, iso_local_now(), id);
}

// The text misses are grouped by: surrounding blanks and closing punctuation do not make a
// question different.
std::string question_key(std::string q) {
    static const std::vector<std::string> blanks{" ", "\t", "\n", "\r", "　"};
    static const std::vector<std::string> closing{" ", "\t", "\n", "\r", "　", "?",
                                                  "!", ".",  "？", "！", "。"};
    for (bool again = true; again;) {
        again = false;
        for (const auto& b : blanks)
            if (q.starts_with(b)) {
                q.erase(0, b.size());
                again = true;
            }
    }
    // Blanks and punctuation at the end are stripped interleaved. For example "退款 ？ !" and "退款。"
    // both give "退款".
    for (bool again = true; again;) {
        again = false;
        for (const auto& c : closing)
            if (q.ends_with(c)) {
                q.erase(q.size() - c.size());
                again = true;
            }
    }
    return q;
}

// The question as asked, without surrounding blanks.
std::string trimmed(const std::string& text) {
    // Strips only ASCII blanks, so a full-width blank stays in the shown wording. Text that is all
    // blanks gives an empty string.
    static const char* kBlanks = " \t\r\n";
    auto first = text.find_first_not_of(kBlanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

} // namespace

bool valid_suggestion_status(const std::string& status) {
    return status == "pending" || status == "applied" || status == "ignored";
}

json list_suggestions(db::Database& db, std::int64_t tenant_id,
                      const std::optional<std::string>& status) {
    // The numbered ?2 is bound once but used twice. With no status, "?2 IS NULL" holds and every
    // state is listed.
    auto st = db.query(std::string("SELECT ") + kColumns +
                           " FROM knowledge_suggestions WHERE tenant_id = ?1"
                           " AND (?2 IS NULL OR status = ?2)"
                           " ORDER BY period_start DESC, frequency DESC, id DESC",
                       tenant_id, status);
    json items = json::array();
    while (st.step())
        items.push_back(record(st));
    // total is the number of items returned, since there is no paging.
    json answer = {{"total", items.size()}};
    answer["items"] = std::move(items);
    return answer;
}

std::int64_t add_suggestion(db::Database& db, std::int64_t tenant_id, const NewSuggestion& s) {
    // created_at falls back to the current local time when the caller gives none.
    // generate_suggestions always passes its own now.
    db.execute("INSERT INTO knowledge_suggestions(tenant_id, question, frequency, period_start,"
               " candidate_answer, suggestion, created_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
               tenant_id, s.question, s.frequency, s.period_start, s.candidate_answer, s.suggestion,
               s.created_at.value_or(iso_local_now()));
    return db.last_insert_id();
}

json apply_suggestion(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    // The pending check, the knowledge insert, the suggestion mark and the miss updates all commit
    // together at tx.commit().
    db::Transaction tx(db);
    Pending s = pending_suggestion(db, tenant_id, id);
    // An empty candidate counts as no answer, so it yields a switched-off entry.
    bool answered = s.candidate_answer && !s.candidate_answer->empty();
    // Without an answer the entry stays switched off, so the bot never replies with an empty
    // text; the administrator writes the answer on the knowledge page and switches it on.
    db.execute("INSERT INTO knowledge(tenant_id, question, answer, category, active)"
               " VALUES(?, ?, ?, '默认', ?)",
               tenant_id, s.question, answered ? *s.candidate_answer : std::string(), answered);
    // This is read directly after the knowledge insert, before mark issues its update.
    std::int64_t knowledge_id = db.last_insert_id();
    mark(db, id, "applied", knowledge_id);
    std::string key = question_key(s.question);
    std::vector<std::int64_t> learned;
    // The key comparison is done in code over all pending misses of the tenant. Matching ids are
    // collected first and updated after the read loop ends.
    auto misses = db.query(
        "SELECT id, question FROM knowledge_misses WHERE tenant_id = ? AND status = 'pending'",
        tenant_id);
    while (misses.step())
        if (question_key(misses.text(1)) == key) learned.push_back(misses.int64(0));
    for (std::int64_t miss : learned)
        db.execute("UPDATE knowledge_misses SET status = 'resolved', learned = 1 WHERE id = ?",
                   miss);
    tx.commit();
    return {{"msg", answered ? "已应用：候选标准答案已写入知识库"
                             : "已应用：已写入知识库（停用），请补充标准答案后启用"},
            {"knowledge_id", knowledge_id}};
}

void ignore_suggestion(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    db::Transaction tx(db);
    pending_suggestion(db, tenant_id, id);
    mark(db, id, "ignored", std::nullopt);
    tx.commit();
}

int generate_suggestions(db::Database& db, std::int64_t tenant_id, std::time_t now) {
    // This is the first day of the analysed window. Since "YYYY-MM-DD" sorts before any timestamp
    // of that day, "created_at >= first_day" includes the whole first day.
    std::string first_day = local_date(now, 6);
    struct Group {
        std::string question; // the newest wording
        std::int64_t count = 0;
        std::optional<std::string> candidate; // the newest agent answer, else LLM answer
        bool from_agent = false;
    };
    std::map<std::string, Group> groups;
    auto st = db.query("SELECT question, agent_answer, llm_answer FROM knowledge_misses"
                       " WHERE tenant_id = ? AND status = 'pending' AND created_at >= ?"
                       " ORDER BY created_at DESC, id DESC",
                       tenant_id, first_day);
    // Rows arrive newest first. The first row of a group sets its wording. An agent answer
    // replaces an LLM candidate from a newer row. For example, if the newest row has only LLM "A"
    // and an older row has agent "B", the candidate becomes "B", from_agent.
    while (st.step()) {
        std::string key = question_key(st.text(0));
        // A question made only of blanks or closing punctuation normalises to an empty key and is
        // skipped.
        if (key.empty()) continue;
        Group& g = groups[key];
        if (g.count++ == 0) g.question = trimmed(st.text(0));
        auto agent = st.optional_text(1);
        auto llm = st.optional_text(2);
        if (agent && !agent->empty() && !g.from_agent) {
            g.candidate = agent;
            g.from_agent = true;
        } else if (llm && !llm->empty() && !g.candidate) {
            g.candidate = llm;
        }
    }

    int created = 0;
    // groups is a std::map, so suggestions are created in byte order of their keys.
    for (auto& [key, g] : groups) {
        if (g.count < 2) continue;
        // A question already suggested stays out while that suggestion is pending, and for the
        // analysed week after it was applied or ignored: "忽略" must not bring it straight back.
        auto same = db.query("SELECT question FROM knowledge_suggestions WHERE tenant_id = ?"
                             " AND (status = 'pending' OR created_at >= ?)",
                             tenant_id, first_day);
        bool exists = false;
        while (!exists && same.step())
            exists = question_key(same.text(0)) == key;
        if (exists) continue;
        // There are three cases. With no candidate, the advice asks for an answer. With an agent
        // answer, it advises adopting it. With only an LLM answer, it advises review.
        std::string advice = !g.candidate ? "近 7 天 AI 未能回答，建议补充标准答案"
                             : g.from_agent ? "已有坐席人工回答，建议采纳为标准答案写入知识库"
                                            : "AI 参考答案可用，建议审核后写入知识库";
        add_suggestion(db, tenant_id,
                       {g.question, g.count, first_day, g.candidate, advice, iso_local(now)});
        ++created;
    }
    // The run is stamped even when nothing was created, so analyse_if_due does not rerun before
    // the next 03:00.
    db.execute("INSERT INTO suggestion_analysis_runs(tenant_id, last_run_at) VALUES(?, ?)"
               " ON CONFLICT(tenant_id) DO UPDATE SET last_run_at = excluded.last_run_at",
               tenant_id, iso_local(now));
    return created;
}

bool analyse_if_due(db::Database& db, std::int64_t tenant_id, std::time_t now) {
    constexpr int kDailyRunHour = 3;
    std::tm tm{};
    localtime_r(&now, &tm);
    // This is the latest 03:00 that has passed. At 02:10 it is yesterday's date plus "T03:00:00";
    // at 09:00 it is today's. The comparison below is textual, so last_run_at must share this
    // YYYY-MM-DDTHH:MM:SS shape.
    std::string latest_run_time = local_date(now, tm.tm_hour < kDailyRunHour ? 1 : 0) + "T03:00:00";
    auto st =
        db.query("SELECT last_run_at FROM suggestion_analysis_runs WHERE tenant_id = ?", tenant_id);
    // A tenant with no run row is always due.
    if (st.step() && st.text(0) >= latest_run_time) return false;
    generate_suggestions(db, tenant_id, now);
    return true;
}

} // namespace yanchu::analytics
