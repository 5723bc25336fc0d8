// Running flows on request: the editor's debug run, approving or rejecting a
// waiting run, and the cron schedules with their test run. The logic lives in
// flows/.
#include "bots/routing.hpp"
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/json_body.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"
#include "flows/runner.hpp"
#include "flows/schedules.hpp"

namespace yanchu {

namespace {

using namespace flows;

// A decision note is cut to 200 characters after it is trimmed.
constexpr std::size_t kMaxDecisionNoteChars = 200;

StoredFlow flow_of(Request& req) {
    // The lookup carries the caller's company, so another company's flow id gets "not found".
    auto flow = find_flow(req.app.db, req.user().tenant(), req.param_id("id"));
    if (!flow) throw_not_found("流程不存在或已被删除");
    return *flow;
}

// Statuses that need no explanation give an empty message. The caller may still add the
// unreachable-node warning to it.
std::string debug_message(const RunState& run) {
    if (run.status == "skipped")
        return "消息没有命中流程的任何分支：在线上这条消息会交给机器人路由";
    if (run.status == "failed") return "执行失败：" + run.error;
    if (run.status == "pending_approval")
        return "流程在审批节点等待（调试运行不等待审批，也不发送给客户）";
    if (run.status == "transferred") return "流程将转人工（调试运行不排队）";
    return "";
}

// The channel a stored run answers on, in the bots' channel types.
std::string run_channel(db::Database& db, const RunRecord& record) {
    // A scheduled run answers on its schedule's channel type, and any other run answers on its
    // conversation's source. If either one is gone, the run falls back to "web".
    if (record.schedule_id) {
        if (auto s = find_schedule(db, record.tenant_id, *record.schedule_id))
            return bot_channel_of(s->channel_type);
    } else if (auto c = find_conversation(db, record.session_id, record.tenant_id)) {
        return bot_channel_of(c->source);
    }
    return "web";
}

Response debug(Request& req) {
    const std::int64_t tenant = req.user().tenant();
    StoredFlow flow = flow_of(req);
    std::string text = trimmed(req.json().string_or("text", ""));
    if (text.empty()) throw_invalid("请输入测试消息");
    // The text is cut to length only after the empty check, so a body of spaces is refused rather
    // than cut.
    text = cut_chars(text, kMaxMessageChars);
    // The saved draft runs, so the editor can try a change before publishing it; a draft that
    // would loop without end is refused as publishing would refuse it.
    auto graph = std::make_shared<const FlowGraph>(parse_graph(flow.nodes, flow.edges));
    if (auto loop = loop_problem(*graph)) throw_invalid("无法调试：" + *loop);
    // Answers from knowledge as the web chat would get them.
    auto facts = std::make_shared<const EngineFacts>(
        gather_facts(req.app, tenant, "zh", text, *graph, "web"));
    auto run = std::make_shared<RunState>(begin_run(*graph, text, true));
    // Unreachable nodes do not stop the debug run. They are only reported in the message.
    std::string unreachable = unreachable_problem(*graph).value_or("");
    // The graph, run and facts are held in shared pointers, so the callback can still read them
    // when respond_after_run calls it.
    return respond_after_run(tenant, graph, run, facts, [run, unreachable]() -> Response {
        std::string msg = debug_message(*run);
        // If the status message is empty, msg is just the warning. Otherwise the warning follows
        // on a new line.
        if (!unreachable.empty()) msg += (msg.empty() ? "" : "\n") + unreachable;
        return nlohmann::json{{"steps", run->steps},
                              {"reply", reply_text(*run)},
                              {"msg", msg},
                              {"status", run->status}};
    });
}

Response approve(Request& req) {
    const std::int64_t tenant = req.user().tenant();
    const std::int64_t run_id = req.param_id("run_id");
    JsonBody body = req.json();
    const bool approved = body.boolean("approved");
    const std::string note = cut_chars(trimmed(body.string_or("note", "")), kMaxDecisionNoteChars);
    db::Database& db = req.app.db;
    // Claiming the run and deciding are one step, so a second decision finds it
    // taken.
    if (db.execute("UPDATE flow_runs SET status = 'running', decided_by = ?, "
                   "decided_at = ?, "
                   "updated_at = ? WHERE id = ? AND tenant_id = ? AND status = "
                   "'pending_approval'",
                   req.user().user_id, iso_local_now(), iso_local_now(), run_id, tenant) == 0) {
        // When no row was updated, the run is either missing (404) or no longer pending (409). A
        // second approver of the same run gets the 409.
        if (!find_run(db, tenant, run_id)) throw_not_found("运行记录不存在");
        throw HttpError(409, "该运行不在待审批状态，可能已被处理");
    }
    // The run is read again after the claim, and it is rebuilt from the graph stored with the run
    // rather than from the flow's current graph.
    RunRecord record = *find_run(db, tenant, run_id);
    auto graph = std::make_shared<const FlowGraph>(
        parse_graph(record.graph.value("nodes", nlohmann::json::array()),
                    record.graph.value("edges", nlohmann::json::array())));
    auto run = std::make_shared<RunState>(RunState::from_json(record.state));
    // Replies that exist before the decision are counted, so the answer shows only the replies the
    // decision added.
    const std::size_t before = run->replies.size();
    decide(*graph, *run, approved, note);
    auto facts = std::make_shared<const EngineFacts>(
        gather_facts(req.app, tenant, record.lang, run->customer, *graph, run_channel(db, record)));
    App& app = req.app;
    return respond_after_run(tenant, graph, run, facts, [&app, record, run, before]() -> Response {
        // If the schedule was deleted in the meantime, nothing is pushed, but the run is still
        // saved.
        if (record.schedule_id) {
            if (auto s = find_schedule(app.db, record.tenant_id, *record.schedule_id))
                push_replies(app, *s, record.id, *run);
        } else {
            deliver_to_conversation(app, record, *run);
        }
        save_run(app, record.id, *run);
        std::string reply;
        // For example, if before is 2 and the run now has 4 replies, the reply is replies[2] and
        // replies[3] joined by a newline.
        for (std::size_t i = before; i < run->replies.size(); ++i)
            reply += (reply.empty() ? "" : "\n") + run->replies[i];
        return nlohmann::json{{"reply", reply}, {"status", run->status}};
    });
}

Schedule schedule_of(Request& req) {
    // The lookup carries the caller's company, so another company's schedule id gets "not found".
    auto s = find_schedule(req.app.db, req.user().tenant(), req.param_id("schedule_id"));
    if (!s) throw_not_found("定时任务不存在或已被删除");
    return *s;
}

Response list_schedules_route(Request& req) {
    StoredFlow flow = flow_of(req);
    return nlohmann::json{{"items", list_schedules(req.app.db, flow.tenant_id, flow.id)}};
}

Response create_schedule(Request& req) {
    StoredFlow flow = flow_of(req);
    // The body is read onto a base that carries the flow's company and id, and the insert stores
    // those values from the base.
    Schedule base;
    base.tenant_id = flow.tenant_id;
    base.flow_id = flow.id;
    Schedule s = schedule_from_body(req.json(), base);
    db::Transaction tx(req.app.db);
    req.app.db.execute("INSERT INTO flow_schedules(tenant_id, flow_id, name, "
                       "cron, trigger_text, "
                       "channel_type, channel_id, user_ref, enabled, created_at) "
                       "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       s.tenant_id, s.flow_id, s.name, s.cron, s.trigger_text, s.channel_type,
                       s.channel_id, s.user_ref, s.enabled, iso_local_now());
    // plan_next_fire needs the new row's id. The commit comes after planning, so the insert and
    // its planning stand or fall together.
    s.id = req.app.db.last_insert_id();
    plan_next_fire(req.app, s);
    tx.commit();
    return schedule_json(s);
}

Response update_schedule(Request& req) {
    // The body is applied onto the stored schedule, so the id and the company in the WHERE clause
    // come from the stored row and not from the request.
    Schedule s = schedule_from_body(req.json(), schedule_of(req));
    db::Transaction tx(req.app.db);
    req.app.db.execute("UPDATE flow_schedules SET name = ?, cron = ?, trigger_text = ?, "
                       "channel_type = ?, channel_id = ?, user_ref = ?, enabled = ? "
                       "WHERE id = ? AND tenant_id = ?",
                       s.name, s.cron, s.trigger_text, s.channel_type, s.channel_id, s.user_ref,
                       s.enabled, s.id, s.tenant_id);
    // Planning again after an edit lets a changed cron or enabled flag take effect, inside the
    // same transaction as the update.
    plan_next_fire(req.app, s);
    tx.commit();
    return schedule_json(s);
}

Response delete_schedule(Request& req) {
    Schedule s = schedule_of(req);
    // Its pending job finds no schedule and does nothing.
    req.app.db.execute("DELETE FROM flow_schedules WHERE id = ? AND tenant_id = ?", s.id,
                       s.tenant_id);
    return nlohmann::json{{"ok", true}};
}

Response test_schedule(Request& req) {
    Schedule s = schedule_of(req);
    auto started = start_firing(req.app, s);
    // When start_firing cannot start, it yields a reason string, and that reason is sent back as a
    // validation error.
    if (auto* why = std::get_if<std::string>(&started)) throw_invalid(*why);
    // The firing moves into a shared pointer, so the callback owns it until finish_firing runs.
    auto firing = std::make_shared<Firing>(std::move(std::get<Firing>(started)));
    App& app = req.app;
    return respond_after_run(
        s.tenant_id, firing->graph, firing->run, firing->facts, [&app, firing]() -> Response {
            FiringResult r = finish_firing(app, *firing);
            // The run id comes from the firing's record, so the test run can be looked up
            // afterwards.
            return nlohmann::json{{"ok", r.ok},     {"status", r.status},
                                  {"push", r.push}, {"reply", r.reply},
                                  {"msg", r.msg},   {"run_id", firing->record.id}};
        });
}

void add_routes(Router& router) {
    // Every route here needs kTenantAdmin.
    router.add("POST", "/flows/{id}/debug", kTenantAdmin, debug);
    router.add("POST", "/flows/runs/{run_id}/approve", kTenantAdmin, approve);
    router.add("GET", "/flows/{id}/schedules", kTenantAdmin, list_schedules_route);
    router.add("POST", "/flows/{id}/schedules", kTenantAdmin, create_schedule);
    router.add("PUT", "/flows/schedules/{schedule_id}", kTenantAdmin, update_schedule);
    router.add("DELETE", "/flows/schedules/{schedule_id}", kTenantAdmin, delete_schedule);
    router.add("POST", "/flows/schedules/{schedule_id}/test", kTenantAdmin, test_schedule);
}

// The routes are registered under order 41.
const RegisterArea flow_runs_area{{.name = "flow-runs", .order = 41, .routes = add_routes}};

} // namespace

} // namespace yanchu
