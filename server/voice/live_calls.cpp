/*
 * Drives a live call through the call flow and keeps the database in step. Each event is checked
 * by voice::next_step, the new state is stored, and any gateway prompt is appended to the
 * transcript. Customer speech is stored first and then turned into an event; when the step asks
 * for an AI answer, the best knowledge hit is added as an AI segment. Opening, speaking, taking,
 * ending and re-checking each wrap their writes in one transaction, and ending also queues the
 * quality check and tells the gateway after commit.
 */
#include "voice/live_calls.hpp"

#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/search.hpp"
#include "db/database.hpp"
#include "voice/call_flow.hpp"
#include "voice/gateway.hpp"

#include <algorithm>

namespace yanchu {

namespace {

const std::string kNoAnswer = "抱歉，我暂时没有找到相关答案。需要人工服务请按 0。";

// An unknown tenant gives an empty name, which is still passed to prompt_text.
std::string company_name(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT name FROM tenants WHERE id = ?", tenant_id);
    return st.step() ? st.text(0) : "";
}

// bridged is sticky: entering bridge_agent sets it, and no other state clears it, in both the
// table and the in-memory copy.
void set_state(db::Database& db, VoiceCall& call, const std::string& state) {
    bool to_agent = state == "bridge_agent";
    db.execute("UPDATE voice_calls SET state = ?, bridged = CASE WHEN ? = 1 THEN 1 ELSE bridged END"
               " WHERE id = ? AND tenant_id = ?",
               state, to_agent ? 1 : 0, call.id, call.tenant_id);
    call.state = state;
    call.bridged = call.bridged || to_agent;
}

// Applies one event; the gateway's prompt goes into the transcript. Answers the step.
voice::CallStep apply(db::Database& db, VoiceCall& call, voice::CallEvent event) {
    // A transition the current state does not allow throws 409 before anything is written.
    auto step = voice::next_step(call.state, event);
    if (!step) throw HttpError(409, "当前通话状态下不能进行该操作");
    set_state(db, call, step->state);
    // ai_answer is a marker rather than prompt text; speak adds the actual answer in its place.
    if (!step->prompt.empty() && step->prompt != "ai_answer")
        add_segment(db, call, "system", "prompt",
                    voice::prompt_text(step->prompt, company_name(db, call.tenant_id)));
    return *step;
}

// The AI voice answer: the best knowledge entry of the company, else an honest fallback.
std::string ai_answer(db::Database& db, std::int64_t tenant_id, const std::string& question) {
    // Searches all of the company's knowledge regardless of owner and keeps only the top hit; no
    // hit gives the fixed fallback text.
    auto hits = search_knowledge(db, KnowledgeScope{.tenant_id = tenant_id, .any_owner = true},
                                 question, 1);
    return hits.empty() ? kNoAnswer : hits.front().answer;
}

void speak(db::Database& db, VoiceCall& call, const std::string& text) {
    // The customer's words enter the transcript before the event is applied, so they appear before
    // any prompt or answer the event produces.
    add_segment(db, call, "customer", "", text);
    voice::CallStep step = apply(db, call, voice::event_of_speech(call.state, text));
    if (step.prompt == "ai_answer")
        add_segment(db, call, "system", "ai", ai_answer(db, call.tenant_id, text));
}

// No agent passes through as none; an agent id that is not a user of this tenant raises an error
// through throw_invalid.
std::optional<std::int64_t> agent_of_tenant(db::Database& db, std::optional<std::int64_t> id,
                                            std::int64_t tenant_id) {
    if (!id) return std::nullopt;
    auto st = db.query("SELECT id FROM users WHERE id = ? AND tenant_id = ?", *id, tenant_id);
    if (!st.step()) throw_invalid("坐席不存在");
    return id;
}

std::int64_t insert_call(db::Database& db, std::int64_t tenant, const std::string& phone,
                         const std::string& channel, std::optional<std::int64_t> agent) {
    // Every call starts ringing with status 进行中 and is stamped with the current gateway's name.
    db.execute("INSERT INTO voice_calls(tenant_id, phone, channel, agent_id, state, status,"
               " started_at, gateway) VALUES(?, ?, ?, ?, 'ringing', ?, ?, ?)",
               tenant, phone, channel, agent, kCallLive, iso_local_now(),
               telephony_gateway().name());
    return db.last_insert_id();
}

// An inbound call the gateway answers: greeting, then the menu.
void answer_inbound(db::Database& db, VoiceCall& call) {
    // Two events in order, answered then greeted; each one may add a prompt to the transcript.
    apply(db, call, voice::CallEvent::answered);
    apply(db, call, voice::CallEvent::greeted);
}

} // namespace

std::int64_t open_call(App& app, std::int64_t tenant_id, const std::string& phone,
                       const std::string& channel, std::optional<std::int64_t> agent) {
    db::Database& db = app.db;
    // The agent is checked before the transaction opens, so an invalid agent fails without
    // inserting anything.
    agent = agent_of_tenant(db, agent, tenant_id);
    db::Transaction tx(db);
    std::int64_t id = insert_call(db, tenant_id, phone, channel, agent);
    // Dereferenced at once, because the row was just inserted in this transaction for this tenant.
    VoiceCall call = *find_call(db, id, tenant_id);
    if (channel == "呼入") {
        answer_inbound(db, call);
    } else {
        telephony_gateway().dial(app, tenant_id, id, phone);
        // Outbound calls skip the flow's events and set the state directly: bridge_agent when an
        // agent is chosen, which also sets bridged, else ai_chat.
        set_state(db, call, agent ? "bridge_agent" : "ai_chat");
        add_segment(db, call, "system", "prompt",
                    agent ? "您好，电话已接通，坐席在线。"
                          : "您好，电话已接通，智能客服为您服务。");
    }
    tx.commit();
    return id;
}

SimulatedCall open_simulated_call(db::Database& db, std::int64_t tenant_id,
                                  const std::string& phone, const std::string& first_words) {
    SimulatedCall out;
    db::Transaction tx(db);
    out.id = insert_call(db, tenant_id, phone, "呼入", std::nullopt);
    VoiceCall call = *find_call(db, out.id, tenant_id);
    answer_inbound(db, call);
    if (!first_words.empty()) {
        // Pressing 1 first moves the call from the menu to the AI, so the first words are answered
        // from knowledge.
        apply(db, call, voice::CallEvent::key_1);
        speak(db, call, first_words);
        out.tip = "来电已接入 AI 应答，可继续模拟客户说话";
    } else {
        out.tip = "来电已进入 IVR 菜单：按 1 智能客服 / 按 0 转人工 / 按 * 重听";
    }
    tx.commit();
    return out;
}

void customer_speaks(db::Database& db, VoiceCall& call, const std::string& text) {
    db::Transaction tx(db);
    speak(db, call, text);
    tx.commit();
}

void take_call(db::Database& db, VoiceCall& call, std::int64_t agent_id) {
    // A call that is already taken is refused before the transaction starts, with different
    // messages for the same agent and for another agent.
    if (call.state == "bridge_agent" && call.agent_id) {
        if (call.agent_id == agent_id) throw HttpError(409, "您已接听该电话");
        throw HttpError(409, "该电话已由其他坐席接听");
    }
    if (call.state != "bridge_agent") throw HttpError(409, "电话尚未转人工，无法接听");
    db::Transaction tx(db);
    // The agent test in the UPDATE makes the first accept the only one that takes the call.
    if (db.execute("UPDATE voice_calls SET agent_id = ? WHERE id = ? AND tenant_id = ?"
                   " AND agent_id IS NULL",
                   agent_id, call.id, call.tenant_id) != 1)
        throw HttpError(409, "该电话已由其他坐席接听");
    // The accept event runs only after the UPDATE has claimed the call; if the flow refuses it,
    // the exception leaves before commit.
    apply(db, call, voice::CallEvent::accept);
    tx.commit();
}

void end_call(App& app, VoiceCall& call) {
    db::Database& db = app.db;
    {
        db::Transaction tx(db);
        apply(db, call, voice::CallEvent::hang_up);
        std::time_t now = now_unix();
        auto started = parse_iso_local(call.started_at);
        // Same rule as seconds_since: an unparsable start time, or a clock behind it, gives a
        // duration of 0.
        long duration = started ? std::max<long>(0, static_cast<long>(now - *started)) : 0;
        db.execute("UPDATE voice_calls SET ended_at = ?, duration_sec = ? WHERE id = ? AND"
                   " tenant_id = ?",
                   iso_local(now), static_cast<std::int64_t>(duration), call.id, call.tenant_id);
        start_quality_check(db, call);
        tx.commit();
    }
    // Called after the transaction has committed, so the gateway is told only once the end of the
    // call is stored.
    telephony_gateway().hang_up(app, call.tenant_id, call.id);
}

void recheck_call(db::Database& db, const VoiceCall& call) {
    // Only an ended call that is not being checked is re-queued, that is, one in 已完成 or 分析失败.
    if (call.status == kCallLive) throw HttpError(409, "通话尚未结束，请先挂断");
    if (call.status == kCallAnalysing) throw HttpError(409, "质检正在进行中，请稍候");
    db::Transaction tx(db);
    start_quality_check(db, call);
    tx.commit();
}

std::optional<std::string> ai_segment_text(db::Database& db, const VoiceCall& call,
                                           std::int64_t segment_id) {
    // Limited to AI segments of this call and tenant, so a prompt, a customer line or another
    // call's segment gives nothing.
    auto st = db.query("SELECT text FROM voice_segments WHERE id = ? AND call_id = ?"
                       " AND tenant_id = ? AND kind = 'ai'",
                       segment_id, call.id, call.tenant_id);
    if (!st.step()) return std::nullopt;
    return st.text(0);
}

} // namespace yanchu
