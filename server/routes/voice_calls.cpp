// Calls on the telephone gateway: records with filters, statistics and CSV export; the live call
// (IVR keys, AI voice answer, hand-over to an agent, transcript); the quality check after it
// ends; and, with the simulated gateway, inbound calls and customer speech from the console.
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/csv.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "core/search.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"
#include "voice/call_flow.hpp"
#include "voice/calls.hpp"
#include "voice/espeak.hpp"
#include "voice/gateway.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <regex>

namespace yanchu {

namespace {

constexpr std::size_t kMaxLineChars = 500;
constexpr int kDefaultPageSize = 50;
constexpr int kMaxPageSize = 200;
constexpr int kExportPageRows = 500;

const std::string kNoAnswer = "抱歉，我暂时没有找到相关答案。需要人工服务请按 0。";

std::string checked_phone(const std::string& raw) {
    std::string phone = trimmed(raw);
    static const std::regex form("^[0-9+\\-]{0,20}$");
    if (!std::regex_match(phone, form)) throw_invalid("号码只能包含数字、+ 和 -，最多 20 位");
    return phone;
}

std::string checked_line(const std::string& raw) {
    std::string text = trimmed(raw);
    if (text.empty()) throw_invalid("请输入内容");
    if (utf8_length(text) > kMaxLineChars) throw_invalid("一句话不能超过 500 个字");
    return text;
}

VoiceCall owned_call(Request& req, std::int64_t id) {
    auto c = find_call(req.app.db, id, req.user().tenant());
    if (!c) throw_not_found("通话不存在或已被删除");
    return *c;
}

VoiceCall live_call(Request& req, std::int64_t id) {
    VoiceCall c = owned_call(req, id);
    if (c.status != kCallLive || c.state == "ended") throw HttpError(409, "通话已结束");
    return c;
}

std::string company_name(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT name FROM tenants WHERE id = ?", tenant_id);
    return st.step() ? st.text(0) : "";
}

void set_state(db::Database& db, VoiceCall& call, const std::string& state) {
    bool to_agent = state == "bridge_agent";
    db.execute("UPDATE voice_calls SET state = ?, bridged = MAX(bridged, ?) WHERE id = ?"
               " AND tenant_id = ?",
               state, to_agent ? 1 : 0, call.id, call.tenant_id);
    call.state = state;
    call.bridged = call.bridged || to_agent;
}

// Applies one event; the gateway's prompt goes into the transcript. Answers the step.
voice::CallStep apply(db::Database& db, VoiceCall& call, voice::CallEvent event) {
    auto step = voice::next_step(call.state, event);
    if (!step) throw HttpError(409, "当前通话状态下不能进行该操作");
    set_state(db, call, step->state);
    if (!step->prompt.empty() && step->prompt != "ai_answer")
        add_segment(db, call, "system", "prompt",
                    voice::prompt_text(step->prompt, company_name(db, call.tenant_id)));
    return *step;
}

// The AI voice answer: the best knowledge entry of the company, else an honest fallback.
std::string ai_answer(db::Database& db, std::int64_t tenant_id, const std::string& question) {
    auto hits = search_knowledge(db, KnowledgeScope{.tenant_id = tenant_id, .any_owner = true},
                                 question, 1);
    return hits.empty() ? kNoAnswer : hits.front().answer;
}

// The customer said something on a live call (simulated speech through the mock gateway).
void customer_speaks(db::Database& db, VoiceCall& call, const std::string& text) {
    add_segment(db, call, "customer", "", text);
    voice::CallStep step = apply(db, call, voice::event_of_speech(call.state, text));
    if (step.prompt == "ai_answer")
        add_segment(db, call, "system", "ai", ai_answer(db, call.tenant_id, text));
}

// --- Records ----------------------------------------------------------------------------------

struct CallFilter {
    std::string status, date_from, date_to, q;
};

std::string next_day(const std::string& date) {
    auto t = parse_iso_local(date);
    if (!t) throw_invalid("日期格式应为 YYYY-MM-DD");
    return iso_local(*t + 36 * 3600).substr(0, 10);
}

CallFilter read_filter(Request& req) {
    CallFilter f{req.query_or("status", ""), req.query_or("date_from", ""),
                 req.query_or("date_to", ""), trimmed(req.query_or("q", ""))};
    if (!f.date_from.empty() && !parse_iso_local(f.date_from))
        throw_invalid("开始日期格式应为 YYYY-MM-DD");
    if (!f.date_to.empty()) f.date_to = next_day(f.date_to);
    if (f.q.size() > 100) f.q.resize(100);
    return f;
}

// The WHERE clause shared by list, statistics and export; every value is a parameter.
constexpr const char* kWhere =
    " WHERE v.tenant_id = ?1 AND (?2 = '' OR v.status = ?2) AND (?3 = '' OR v.started_at >= ?3)"
    " AND (?4 = '' OR v.started_at < ?4) AND (?5 = '' OR v.phone LIKE ?6 ESCAPE '\\'"
    " OR v.summary LIKE ?6 ESCAPE '\\' OR EXISTS (SELECT 1 FROM voice_segments s"
    " WHERE s.call_id = v.id AND s.text LIKE ?6 ESCAPE '\\'))";

std::string like_pattern(const std::string& q) {
    std::string out = "%";
    for (char ch : q) {
        if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "%";
}

Response list_calls(Request& req) {
    std::int64_t tenant = req.user().tenant();
    CallFilter f = read_filter(req);
    long page = std::max(1L, std::atol(req.query_or("page", "1").c_str()));
    long size = std::atol(req.query_or("page_size", std::to_string(kDefaultPageSize)).c_str());
    size = std::clamp<long>(size, 1, kMaxPageSize);
    db::Database& db = req.app.db;
    std::string pattern = like_pattern(f.q);
    auto count = db.query(std::string("SELECT COUNT(*) FROM voice_calls v") + kWhere, tenant,
                          f.status, f.date_from, f.date_to, f.q, pattern);
    count.step();
    nlohmann::json items = nlohmann::json::array();
    auto st =
        db.query(std::string("SELECT v.id FROM voice_calls v") + kWhere +
                     " ORDER BY v.started_at DESC, v.id DESC LIMIT ?7 OFFSET ?8",
                 tenant, f.status, f.date_from, f.date_to, f.q, pattern,
                 static_cast<std::int64_t>(size), static_cast<std::int64_t>((page - 1) * size));
    while (st.step())
        items.push_back(call_record(db, st.int64(0), tenant));
    return nlohmann::json{{"items", std::move(items)},
                          {"total", count.int64(0)},
                          {"page", page},
                          {"page_size", size}};
}

Response one_call(Request& req) {
    VoiceCall c = owned_call(req, req.param_id("id"));
    return call_record(req.app.db, c.id, c.tenant_id);
}

std::optional<std::int64_t> agent_of_tenant(db::Database& db, std::optional<std::int64_t> id,
                                            std::int64_t tenant_id) {
    if (!id) return std::nullopt;
    auto st = db.query("SELECT id FROM users WHERE id = ? AND tenant_id = ?", *id, tenant_id);
    if (!st.step()) throw_invalid("坐席不存在");
    return id;
}

std::int64_t insert_call(db::Database& db, std::int64_t tenant, const std::string& phone,
                         const std::string& channel, std::optional<std::int64_t> agent) {
    db.execute("INSERT INTO voice_calls(tenant_id, phone, channel, agent_id, state, status,"
               " started_at, gateway) VALUES(?, ?, ?, ?, 'ringing', ?, ?, ?)",
               tenant, phone, channel, agent, kCallLive, iso_local_now(),
               telephony_gateway().name());
    return db.last_insert_id();
}

// An inbound call the gateway answers: greeting, then the menu.
void answer_inbound(db::Database& db, VoiceCall& call) {
    apply(db, call, voice::CallEvent::answered);
    apply(db, call, voice::CallEvent::greeted);
}

Response create_call(Request& req) {
    std::int64_t tenant = req.user().tenant();
    JsonBody body = req.json();
    std::string phone = checked_phone(body.string_or("phone", ""));
    std::string channel = body.string_or("channel", "呼入");
    if (channel != "呼入" && channel != "呼出") throw_invalid("渠道只能是「呼入」或「呼出」");
    db::Database& db = req.app.db;
    auto agent = agent_of_tenant(db, body.optional_integer("agent_id"), tenant);
    std::int64_t id = 0;
    {
        db::Transaction tx(db);
        id = insert_call(db, tenant, phone, channel, agent);
        VoiceCall call = *find_call(db, id, tenant);
        if (channel == "呼入") {
            answer_inbound(db, call);
        } else {
            // An outbound call is dialled by the gateway; with an agent chosen the agent is on
            // the line once the customer picks up, else the AI speaks.
            telephony_gateway().dial(req.app, tenant, id, phone);
            set_state(db, call, agent ? "bridge_agent" : "ai_chat");
            add_segment(db, call, "system", "prompt",
                        agent ? "您好，电话已接通，坐席在线。"
                              : "您好，电话已接通，智能客服为您服务。");
        }
        tx.commit();
    }
    return call_record(db, id, tenant);
}

Response transcribe(Request& req) {
    VoiceCall c = live_call(req, req.param_id("id"));
    JsonBody body = req.json();
    std::string role = body.string_or("role", "customer");
    if (role != "customer" && role != "agent") throw_invalid("角色只能是 customer 或 agent");
    std::string text = checked_line(body.string("text", "内容"));
    add_segment(req.app.db, c, role, "", text);
    return call_record(req.app.db, c.id, c.tenant_id);
}

Response accept_call(Request& req) {
    const Caller& caller = req.user();
    VoiceCall c = live_call(req, req.param_id("id"));
    if (c.state == "bridge_agent" && c.agent_id) {
        if (c.agent_id == caller.user_id) throw HttpError(409, "您已接听该电话");
        throw HttpError(409, "该电话已由其他坐席接听");
    }
    if (c.state != "bridge_agent") throw HttpError(409, "电话尚未转人工，无法接听");
    db::Database& db = req.app.db;
    db::Transaction tx(db);
    // The agent test in the UPDATE makes the first accept the only one that takes the call.
    if (db.execute("UPDATE voice_calls SET agent_id = ? WHERE id = ? AND tenant_id = ?"
                   " AND agent_id IS NULL",
                   caller.user_id, c.id, c.tenant_id) != 1)
        throw HttpError(409, "该电话已由其他坐席接听");
    apply(db, c, voice::CallEvent::accept);
    tx.commit();
    return call_record(db, c.id, c.tenant_id);
}

Response finish_call(Request& req) {
    VoiceCall c = live_call(req, req.param_id("id"));
    db::Database& db = req.app.db;
    {
        db::Transaction tx(db);
        apply(db, c, voice::CallEvent::hang_up);
        std::time_t now = now_unix();
        auto started = parse_iso_local(c.started_at);
        long duration = started ? std::max<long>(0, static_cast<long>(now - *started)) : 0;
        db.execute("UPDATE voice_calls SET ended_at = ?, duration_sec = ? WHERE id = ? AND"
                   " tenant_id = ?",
                   iso_local(now), static_cast<std::int64_t>(duration), c.id, c.tenant_id);
        start_quality_check(db, c);
        tx.commit();
    }
    telephony_gateway().hang_up(req.app, c.tenant_id, c.id);
    return call_record(db, c.id, c.tenant_id);
}

Response reanalyze_call(Request& req) {
    VoiceCall c = owned_call(req, req.param_id("id"));
    if (c.status == kCallLive) throw HttpError(409, "通话尚未结束，请先挂断");
    if (c.status == kCallAnalysing) throw HttpError(409, "质检正在进行中，请稍候");
    db::Transaction tx(req.app.db);
    start_quality_check(req.app.db, c);
    tx.commit();
    return call_record(req.app.db, c.id, c.tenant_id);
}

// The AI answer's text, read aloud like POST /voice/tts.
Response segment_audio(Request& req) {
    VoiceCall c = owned_call(req, req.param_id("id"));
    auto st = req.app.db.query("SELECT text FROM voice_segments WHERE id = ? AND call_id = ?"
                               " AND tenant_id = ? AND kind = 'ai'",
                               req.param_id("segment"), c.id, c.tenant_id);
    if (!st.step()) throw_not_found("语音不存在");
    if (!espeak_available()) throw HttpError(503, "语音合成未配置：服务器未安装 espeak-ng");
    std::string text = cut_chars(st.text(0), kMaxLineChars);
    auto wav = std::make_shared<std::optional<std::string>>();
    std::string voice = voice_for(text);
    return Response::after([wav, text, voice] { *wav = espeak_wav(text, voice); },
                           [wav]() -> Response {
                               if (!*wav) throw HttpError(500, "语音合成失败，请稍后重试");
                               return Response::bytes(std::move(**wav), "audio/wav");
                           });
}

// --- Simulated gateway ------------------------------------------------------------------------

void require_simulated() {
    if (!telephony_gateway().simulated()) throw HttpError(409, "当前网关为真实线路，不能模拟来电");
}

Response mock_call(Request& req) {
    require_simulated();
    std::int64_t tenant = req.user().tenant();
    JsonBody body = req.json();
    std::string phone = checked_phone(body.string_or("phone", ""));
    std::string first = trimmed(body.string_or("text", ""));
    if (utf8_length(first) > kMaxLineChars) throw_invalid("一句话不能超过 500 个字");
    db::Database& db = req.app.db;
    std::int64_t id = 0;
    std::string tip;
    {
        db::Transaction tx(db);
        id = insert_call(db, tenant, phone, "呼入", std::nullopt);
        VoiceCall call = *find_call(db, id, tenant);
        answer_inbound(db, call);
        if (!first.empty()) {
            // A caller who speaks over the menu is taken to the AI at once.
            apply(db, call, voice::CallEvent::key_1);
            customer_speaks(db, call, first);
            tip = "来电已接入 AI 应答，可继续模拟客户说话";
        } else {
            tip = "来电已进入 IVR 菜单：按 1 智能客服 / 按 0 转人工 / 按 * 重听";
        }
        tx.commit();
    }
    return nlohmann::json{{"call", call_record(db, id, tenant)}, {"tip", tip}};
}

Response mock_speak(Request& req) {
    require_simulated();
    JsonBody body = req.json();
    VoiceCall c = live_call(req, body.integer("call_id", "通话"));
    std::string text = checked_line(body.string("text", "内容"));
    db::Database& db = req.app.db;
    {
        db::Transaction tx(db);
        customer_speaks(db, c, text);
        tx.commit();
    }
    return nlohmann::json{{"call", call_record(db, c.id, c.tenant_id)}};
}

Response gateway(Request& req) {
    req.user().tenant();
    return nlohmann::json{{"provider", telephony_gateway().name()},
                          {"simulated", telephony_gateway().simulated()}};
}

// --- Statistics and export ---------------------------------------------------------------------

Response statistics(Request& req) {
    std::int64_t tenant = req.user().tenant();
    CallFilter f = read_filter(req);
    auto st = req.app.db.query(
        std::string(
            "SELECT COUNT(*), COALESCE(SUM(v.channel = '呼入'), 0),"
            " COALESCE(SUM(v.channel = '呼出'), 0), COALESCE(SUM(v.bridged), 0),"
            " COALESCE(ROUND(AVG(CASE WHEN v.ended_at IS NOT NULL THEN v.duration_sec END)), 0)"
            " FROM voice_calls v") +
            kWhere,
        tenant, std::string(), f.date_from, f.date_to, std::string(), std::string("%"));
    st.step();
    return nlohmann::json{{"total", st.int64(0)},
                          {"inbound", st.int64(1)},
                          {"outbound", st.int64(2)},
                          {"bridge_agent", st.int64(3)},
                          {"avg_duration_sec", static_cast<std::int64_t>(st.real(4))}};
}

Response export_calls(Request& req) {
    std::int64_t tenant = req.user().tenant();
    CallFilter f = read_filter(req);
    std::string name = "voice_calls_" + (f.date_from.empty() ? "all" : f.date_from) + "_" +
                       (req.query_or("date_to", "").empty() ? "all" : req.query_or("date_to", "")) +
                       ".csv";
    App& app = req.app;
    auto last_id = std::make_shared<std::int64_t>(INT64_MAX);
    CsvRow header{"ID",     "号码", "渠道", "坐席",     "时长（秒）", "状态",
                  "质检分", "标签", "摘要", "开始时间", "结束时间"};
    return csv_download(name, header, [&app, tenant, f, last_id]() {
        std::vector<CsvRow> rows;
        auto st = app.db.query(
            std::string("SELECT v.id, v.phone, v.channel, COALESCE(NULLIF(u.nickname, ''),"
                        " u.username, ''), v.duration_sec, v.status, v.quality_score, v.tags,"
                        " v.summary, v.started_at, COALESCE(v.ended_at, '')"
                        " FROM voice_calls v LEFT JOIN users u ON u.id = v.agent_id") +
                kWhere + " AND v.id < ?7 ORDER BY v.id DESC LIMIT ?8",
            tenant, std::string(), f.date_from, f.date_to, std::string(), std::string("%"),
            *last_id, static_cast<std::int64_t>(kExportPageRows));
        while (st.step()) {
            *last_id = st.int64(0);
            std::string tags;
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
    });
}

void add_routes(Router& router) {
    router.add("GET", "/voice/gateway", kAdmins, gateway);
    router.add("GET", "/voice/calls", kAdmins, list_calls);
    router.add("POST", "/voice/calls", kAdmins, create_call);
    router.add("GET", "/voice/calls/{id}", kAdmins, one_call);
    router.add("POST", "/voice/calls/{id}/transcribe", kAdmins, transcribe);
    router.add("POST", "/voice/calls/{id}/accept", kStaff, accept_call);
    router.add("POST", "/voice/calls/{id}/finish", kAdmins, finish_call);
    router.add("POST", "/voice/calls/{id}/reanalyze", kAdmins, reanalyze_call);
    router.add("GET", "/voice/calls/{id}/segments/{segment}/audio", kAdmins, segment_audio);
    router.add("POST", "/voice/mock/call", kAdmins, mock_call);
    router.add("POST", "/voice/mock/speak", kAdmins, mock_speak);
    router.add("GET", "/analytics/voice", kAdmins, statistics);
    router.add("GET", "/analytics/voice/export", kAdmins, export_calls);
}

const RegisterArea voice_call_routes{
    {.name = "voice-call-routes", .order = 31, .routes = add_routes}};

} // namespace

} // namespace yanchu
