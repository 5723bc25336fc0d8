/*
 * Stores voice calls and their transcripts in two tables, reads them back as a plain struct or as
 * a wire JSON record, and runs the quality check after a call. add_segment and transcript_of write
 * and read transcript rows in insertion order. start_quality_check sets a call to 分析中 and enqueues
 * a "voice.quality" job, whose handler run_quality_check scores the transcript locally and writes
 * back either a result or a failure. list_call_records, call_statistics and call_export_rows share
 * one parameterised WHERE clause. Statistics and export pass empty status and search values, so
 * those filters drop out.
 */
#include "voice/calls.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/jobs.hpp"
#include "core/language_model.hpp"
#include "core/sql_like.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"

namespace yanchu {

namespace {

// The index on (tenant_id, started_at) matches the per-company date filters and the newest-first
// ordering used by the list queries below.
constexpr const char* kSchemaV1 = R"sql(
-- One telephone call.
--   channel        呼入 or 呼出, shown unchanged
--   state          live call state: ringing, greeting, ivr_menu, ai_chat, bridge_agent, ended
--   status         进行中, 分析中, 已完成, 分析失败
--   bridged        1 once the call was handed to a human (statistics: 转人工)
--   duration_sec   from started_at to ended_at, set when the call ends
--   tags           JSON array of text, from the quality check
--   quality_score  0..100, NULL before a check succeeded
--   gateway        the telephone gateway that carried it (mock)
CREATE TABLE voice_calls (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    phone TEXT NOT NULL DEFAULT '',
    channel TEXT NOT NULL CHECK (channel IN ('呼入', '呼出')),
    agent_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    state TEXT NOT NULL,
    status TEXT NOT NULL,
    bridged INTEGER NOT NULL DEFAULT 0,
    started_at TEXT NOT NULL,
    ended_at TEXT,
    duration_sec INTEGER NOT NULL DEFAULT 0,
    tags TEXT NOT NULL DEFAULT '[]',
    quality_score INTEGER,
    summary TEXT NOT NULL DEFAULT '',
    quality_note TEXT NOT NULL DEFAULT '',
    gateway TEXT NOT NULL DEFAULT 'mock'
);
CREATE INDEX voice_calls_tenant_started ON voice_calls(tenant_id, started_at);

-- The transcript, one sentence a row, in order.
--   role    customer, agent or system (the gateway speaking)
--   kind    system lines: prompt (IVR) or ai (the AI voice answer); '' otherwise
--   at_sec  seconds since the call started (silences are gaps between rows)
CREATE TABLE voice_segments (
    id INTEGER PRIMARY KEY,
    call_id INTEGER NOT NULL REFERENCES voice_calls(id) ON DELETE CASCADE,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    role TEXT NOT NULL CHECK (role IN ('customer', 'agent', 'system')),
    kind TEXT NOT NULL DEFAULT '',
    text TEXT NOT NULL,
    at_sec INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE INDEX voice_segments_call ON voice_segments(call_id, id);
)sql";

// Registers both tables under the voice-calls area with no seed data and no routes of its own.
const RegisterArea voice_calls_area{{
    .name = "voice-calls",
    .order = 30,
    .schema = {kSchemaV1},
    .seed = nullptr,
    .routes = nullptr,
}};

// Column positions follow the SELECT in find_call exactly, from id at 0 to started_at at 8, so
// changing one query without the other misreads fields; any non-zero bridged value reads as true.
VoiceCall read_call(db::Statement& st) {
    VoiceCall c;
    c.id = st.int64(0);
    c.tenant_id = st.int64(1);
    c.phone = st.text(2);
    c.channel = st.text(3);
    c.agent_id = st.optional_int64(4);
    c.state = st.text(5);
    c.status = st.text(6);
    c.bridged = st.int64(7) != 0;
    c.started_at = st.text(8);
    return c;
}

// Whole seconds from an ISO local time to now, used for a segment's at_sec: started 10:00:00 and
// now 10:00:45 gives 45, while an unparsable time or a start later than now gives 0, so at_sec
// never goes negative.
long seconds_since(const std::string& iso) {
    auto start = parse_iso_local(iso);
    return start ? std::max<long>(0, static_cast<long>(now_unix() - *start)) : 0;
}

// Stores a successful check: status becomes 已完成, the tags are saved as a JSON array string, and
// summary_note is appended to the rule note so the note also says where the summary came from.
void record_result(db::Database& db, std::int64_t call_id, const voice::QualityResult& q,
                   const std::string& summary, const std::string& summary_note) {
    db.execute("UPDATE voice_calls SET status = ?, quality_score = ?, tags = ?, summary = ?,"
               " quality_note = ? WHERE id = ?",
               kCallChecked, q.score, nlohmann::json(q.tags).dump(), summary, q.note + summary_note,
               call_id);
}

// Clears any earlier score so a failed re-check leaves no stale one, and stores the reason as the
// note; tags and summary keep their previous values.
void record_failure(db::Database& db, std::int64_t call_id, const std::string& reason) {
    db.execute("UPDATE voice_calls SET status = ?, quality_score = NULL, quality_note = ?"
               " WHERE id = ?",
               kCallCheckFailed, reason, call_id);
}

// Flattens the transcript for the language model, one line per segment with a speaker prefix; any
// role other than customer or agent gets the system prefix.
std::string transcript_text(const std::vector<voice::Segment>& lines) {
    std::string out;
    for (const auto& s : lines)
        out += (s.role == "customer" ? "客户："
                : s.role == "agent"  ? "坐席："
                                     : "系统：") +
               s.text + "\n";
    return out;
}

// The check: rules for score and tags (always local), the summary from the language model when
// one is configured, else the extractive one.
void run_quality_check(App& app, const Job& job) {
    // A missing payload field reads as 0, which matches no call, so the job ends without writing
    // anything.
    std::int64_t call_id = job.payload.value("call_id", std::int64_t{0});
    std::int64_t tenant_id = job.payload.value("tenant_id", std::int64_t{0});
    auto call = find_call(app.db, call_id, tenant_id);
    // Only a call still in 分析中 is checked, so a run after the result or failure has been written
    // does nothing.
    if (!call || call->status != kCallAnalysing) return;
    // Any exception while reading or scoring marks the call as failed with its message instead of
    // leaving it in 分析中.
    try {
        auto lines = transcript_of(app.db, call_id);
        // Score and tags come from the local rules on both paths; only the summary source differs.
        voice::QualityResult q = voice::check_quality(lines, call->bridged);
        if (!language_model_available()) {
            record_result(app.db, call_id, q, q.summary, "摘要为本地抽取（未配置语言模型）。");
            return;
        }
        std::vector<ChatTurn> turns{
            {"system", "你是客服质检员。请用不超过 100 字概括这通电话：客户诉求、处理过程和结果。"},
            {"user", transcript_text(lines)}};
        // The callback captures q and the ids by value and reloads the call before writing, so the
        // answer is dropped unless the call still exists and is still in 分析中; an error or an empty
        // text records a failure instead of a result.
        ask_language_model(tenant_id, turns, [&app, call_id, tenant_id, q](ModelAnswer answer) {
            auto still = find_call(app.db, call_id, tenant_id);
            if (!still || still->status != kCallAnalysing) return;
            if (!answer.error.empty() || answer.text.empty())
                return record_failure(app.db, call_id,
                                      "语言模型调用失败：" + (answer.error.empty()
                                                                  ? std::string("没有返回内容")
                                                                  : answer.error));
            record_result(app.db, call_id, q, answer.text, "摘要由语言模型生成。");
        });
    } catch (const std::exception& e) {
        record_failure(app.db, call_id, std::string("质检分析出错：") + e.what());
    }
}

// Binds the job kind name that start_quality_check enqueues to run_quality_check.
const RegisterJobKind quality_kind{"voice.quality", run_quality_check, 1};

} // namespace

// Scoped to the tenant: an id that belongs to another company yields nothing, the same as an
// unknown id.
std::optional<VoiceCall> find_call(db::Database& db, std::int64_t id, std::int64_t tenant_id) {
    auto st = db.query("SELECT id, tenant_id, phone, channel, agent_id, state, status, bridged,"
                       " started_at FROM voice_calls WHERE id = ? AND tenant_id = ?",
                       id, tenant_id);
    if (!st.step()) return std::nullopt;
    return read_call(st);
}

// Returns JSON null when the call is not this tenant's; a NULL agent, score or end time becomes
// JSON null in the record, and the transcript is attached in id order.
nlohmann::json call_record(db::Database& db, std::int64_t id, std::int64_t tenant_id) {
    auto st = db.query("SELECT id, phone, channel, agent_id, duration_sec, tags, quality_score,"
                       " status, state, started_at, ended_at, summary, quality_note, bridged"
                       " FROM voice_calls WHERE id = ? AND tenant_id = ?",
                       id, tenant_id);
    if (!st.step()) return nullptr;
    // Parsed without exceptions, so a malformed tags value becomes a discarded value, which the
    // next line replaces with an empty array.
    nlohmann::json tags = nlohmann::json::parse(st.text(5), nullptr, false);
    if (!tags.is_array()) tags = nlohmann::json::array();
    nlohmann::json record = {
        {"id", st.int64(0)},
        {"phone", st.text(1)},
        {"channel", st.text(2)},
        {"agent_id", st.is_null(3) ? nlohmann::json(nullptr) : nlohmann::json(st.int64(3))},
        {"duration_sec", st.int64(4)},
        {"tags", tags},
        {"quality_score", st.is_null(6) ? nlohmann::json(nullptr) : nlohmann::json(st.int64(6))},
        {"status", st.text(7)},
        {"state", st.text(8)},
        {"started_at", st.text(9)},
        {"ended_at", st.is_null(10) ? nlohmann::json(nullptr) : nlohmann::json(st.text(10))},
        {"summary", st.text(11)},
        {"quality_note", st.text(12)},
        {"bridged", st.int64(13) != 0},
    };
    nlohmann::json segments = nlohmann::json::array();
    auto seg = db.query("SELECT id, role, kind, text, at_sec FROM voice_segments"
                        " WHERE call_id = ? AND tenant_id = ? ORDER BY id",
                        id, tenant_id);
    while (seg.step()) {
        nlohmann::json s = {{"id", seg.int64(0)},
                            {"role", seg.text(1)},
                            {"kind", seg.text(2)},
                            {"text", seg.text(3)},
                            {"at_sec", seg.int64(4)}};
        // Only AI answers get an audio URL, the same kind that ai_segment_text accepts; for
        // example, segment 7 of call 3 gives /api/voice/calls/3/segments/7/audio.
        if (s["kind"] == "ai")
            s["audio_url"] = "/api/voice/calls/" + std::to_string(id) + "/segments/" +
                             std::to_string(seg.int64(0)) + "/audio";
        segments.push_back(std::move(s));
    }
    record["segments"] = std::move(segments);
    return record;
}

// at_sec is computed from the call's start at insert time, so segments written within the same
// second share a value; the new row's id is returned.
std::int64_t add_segment(db::Database& db, const VoiceCall& call, const std::string& role,
                         const std::string& kind, const std::string& text) {
    db.execute("INSERT INTO voice_segments(call_id, tenant_id, role, kind, text, at_sec,"
               " created_at) VALUES(?, ?, ?, ?, ?, ?, ?)",
               call.id, call.tenant_id, role, kind, text, seconds_since(call.started_at),
               iso_local_now());
    return db.last_insert_id();
}

// Reads by call id in id order, which is insertion order; the quality rules rely on that order to
// measure silence gaps.
std::vector<voice::Segment> transcript_of(db::Database& db, std::int64_t call_id) {
    std::vector<voice::Segment> out;
    auto st = db.query("SELECT role, kind, text, at_sec FROM voice_segments WHERE call_id = ?"
                       " ORDER BY id",
                       call_id);
    while (st.step())
        out.push_back({st.text(0), st.text(1), st.text(2), st.int64(3)});
    return out;
}

// Clears the previous note before queuing, so a re-check does not show the old note while in 分析中;
// end_call and recheck_call call this inside their own transactions.
void start_quality_check(db::Database& db, const VoiceCall& call) {
    db.execute(
        "UPDATE voice_calls SET status = ?, quality_note = '' WHERE id = ? AND tenant_id = ?",
        kCallAnalysing, call.id, call.tenant_id);
    enqueue_job(db, "voice.quality", {{"call_id", call.id}, {"tenant_id", call.tenant_id}}, 0,
                "call:" + std::to_string(call.id));
}

namespace {

// The WHERE clause shared by list, statistics and export; every value is a parameter.
constexpr const char* kWhere =
    " WHERE v.tenant_id = ?1 AND (?2 = '' OR v.status = ?2) AND (?3 = '' OR v.started_at >= ?3)"
    " AND (?4 = '' OR v.started_at < ?4) AND (?5 = '' OR v.phone LIKE ?6 ESCAPE '\\'"
    " OR v.summary LIKE ?6 ESCAPE '\\' OR EXISTS (SELECT 1 FROM voice_segments s"
    " WHERE s.call_id = v.id AND s.text LIKE ?6 ESCAPE '\\'))";

} // namespace

nlohmann::json list_call_records(db::Database& db, std::int64_t tenant_id, const CallFilter& f,
                                 std::int64_t page, std::int64_t page_size) {
    // ?5 is the raw query and is only tested for emptiness, while ?6 is the LIKE pattern, wrapped
    // in % after like_literal and matched with ESCAPE '\\'; an empty field turns its clause into
    // true, and date_to is exclusive.
    std::string pattern = "%" + like_literal(f.q) + "%";
    auto count = db.query(std::string("SELECT COUNT(*) FROM voice_calls v") + kWhere, tenant_id,
                          f.status, f.date_from, f.date_to, f.q, pattern);
    // The count applies the same filters as the page, so total covers every match, not just the
    // rows returned.
    count.step();
    nlohmann::json items = nlohmann::json::array();
    // Ties on started_at are broken by id so pages do not overlap; page 3 with a page size of 20
    // skips 40 rows. Each item is a full call_record, costing two queries per call.
    auto st = db.query(std::string("SELECT v.id FROM voice_calls v") + kWhere +
                           " ORDER BY v.started_at DESC, v.id DESC LIMIT ?7 OFFSET ?8",
                       tenant_id, f.status, f.date_from, f.date_to, f.q, pattern, page_size,
                       (page - 1) * page_size);
    while (st.step())
        items.push_back(call_record(db, st.int64(0), tenant_id));
    return nlohmann::json{{"items", std::move(items)}, {"total", count.int64(0)}};
}

// Empty status and q values drop those clauses so that only the dates filter, and the % pattern
// goes unused because ?5 is empty.
nlohmann::json call_statistics(db::Database& db, std::int64_t tenant_id, const CallFilter& f) {
    auto st = db.query(
        std::string(
            "SELECT COUNT(*), COALESCE(SUM(CASE WHEN v.channel = '呼入' THEN 1 ELSE 0 END), 0),"
            " COALESCE(SUM(CASE WHEN v.channel = '呼出' THEN 1 ELSE 0 END), 0), COALESCE(SUM(v.bridged), 0),"
            " COALESCE(ROUND(AVG(CASE WHEN v.ended_at IS NOT NULL THEN v.duration_sec END)), 0)"
            " FROM voice_calls v") +
            kWhere,
        tenant_id, std::string(), f.date_from, f.date_to, std::string(), std::string("%"));
    // The average covers ended calls only and is rounded by SQLite to a real, hence read with
    // real(): ended calls of 30 and 45 seconds average 37.5 and round to 38. A live call counts in
    // total but not in the average, and with no ended calls the average is 0.
    st.step();
    return nlohmann::json{{"total", st.int64(0)},
                          {"inbound", st.int64(1)},
                          {"outbound", st.int64(2)},
                          {"bridge_agent", st.int64(3)},
                          {"avg_duration_sec", static_cast<std::int64_t>(st.real(4))}};
}

// The column order must match the row built in call_export_rows.
const CsvRow kCallExportHeader{"ID",     "号码", "渠道", "坐席",     "时长（秒）", "状态",
                               "质检分", "标签", "摘要", "开始时间", "结束时间"};

// Keyset paging: each call returns up to limit rows with id below *last_id, newest first. Given
// ids 9, 8 and 7 with limit 2, the first call gives 9 and 8 and sets *last_id to 8, and the next
// call gives 7. The agent column is the nickname, else the username, else empty when no agent is
// linked.
std::vector<CsvRow> call_export_rows(db::Database& db, std::int64_t tenant_id, const CallFilter& f,
                                     std::int64_t* last_id, int limit) {
    std::vector<CsvRow> rows;
    auto st =
        db.query(std::string("SELECT v.id, v.phone, v.channel, COALESCE(NULLIF(u.nickname, ''),"
                             " u.username, ''), v.duration_sec, v.status, v.quality_score, v.tags,"
                             " v.summary, v.started_at, COALESCE(v.ended_at, '')"
                             " FROM voice_calls v LEFT JOIN users u ON u.id = v.agent_id") +
                     kWhere + " AND v.id < ?7 ORDER BY v.id DESC LIMIT ?8",
                 tenant_id, std::string(), f.date_from, f.date_to, std::string(), std::string("%"),
                 *last_id, static_cast<std::int64_t>(limit));
    // *last_id is updated row by row, so it ends at the smallest id returned and is left unchanged
    // when nothing matches.
    while (st.step()) {
        *last_id = st.int64(0);
        std::string tags;
        // Tags are joined with 、, so ["已转人工","AI 应答"] gives 已转人工、AI 应答; non-string elements are
        // skipped, and a value that is not a JSON array gives an empty cell.
        auto list = nlohmann::json::parse(st.text(7), nullptr, false);
        if (list.is_array())
            for (const auto& t : list)
                if (t.is_string()) tags += (tags.empty() ? "" : "、") + t.get<std::string>();
        rows.push_back({std::to_string(st.int64(0)), st.text(1), st.text(2), st.text(3),
                        std::to_string(st.int64(4)), st.text(5),
                        st.is_null(6) ? "" : std::to_string(st.int64(6)), tags, st.text(8),
                        st.text(9), st.text(10)});
    }
    return rows;
}

} // namespace yanchu
