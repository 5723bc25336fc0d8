/*
 * Keeps flow cron schedules and fires them through the job queue. plan_next_fire stores
 * next_run_at and queues a job carrying the same time. When that job runs, fire_job checks the
 * time still matches the stored schedule and plans the following fire. start_firing then stores a
 * run, continue_run runs it, and finish_firing pushes the replies and records the outcome. Rows
 * are read through kColumns, whose column order read_schedule relies on by position.
 */
#include "flows/schedules.hpp"

#include "bots/routing.hpp"
#include "conversations/engine.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/jobs.hpp"
#include "core/json_body.hpp"
#include "core/outbox.hpp"
#include "core/text.hpp"
#include "flows/cron.hpp"
#include "flows/placeholders.hpp"
#include "flows/runner.hpp"
#include "knowledge/answer.hpp"

namespace yanchu::flows {

namespace {

// The same kind is used when registering fire_job and when enqueuing, so the two must stay equal.
constexpr const char* kJobKind = "flow.schedule";
constexpr std::size_t kMaxNameChars = 60;
constexpr std::size_t kMaxTriggerChars = 2000;
constexpr std::size_t kMaxUserRefChars = 128;

// read_schedule reads these twelve columns by index 0 to 11; adding or reordering one means
// changing both.
constexpr const char* kColumns = "id, tenant_id, flow_id, name, cron, trigger_text, channel_type, "
                                 "channel_id, user_ref, enabled, last_run_at, next_run_at";

Schedule read_schedule(db::Statement& st) {
    Schedule s;
    s.id = st.int64(0);
    s.tenant_id = st.int64(1);
    s.flow_id = st.int64(2);
    s.name = st.text(3);
    s.cron = st.text(4);
    s.trigger_text = st.text(5);
    s.channel_type = st.text(6);
    s.channel_id = st.int64(7);
    s.user_ref = st.text(8);
    s.enabled = st.int64(9) != 0;
    s.last_run_at = st.optional_text(10);
    s.next_run_at = st.optional_int64(11);
    return s;
}

// Limits count UTF-8 characters, not bytes, so sixty Chinese characters pass the name limit though
// each takes several bytes.
void check_length(const std::string& text, std::size_t max, const char* what) {
    if (utf8_length(text) > max)
        throw_invalid(std::string(what) + "不能超过 " + std::to_string(max) + " 个字");
}

// A schedule's job: fires when it still carries the schedule's planned time.
void fire_job(App& app, const Job& job) {
    const std::int64_t id = job.payload.value("schedule_id", std::int64_t{0});
    const std::int64_t tenant = job.payload.value("tenant_id", std::int64_t{0});
    const std::int64_t due = job.payload.value("due", std::int64_t{0});
    auto s = find_schedule(app.db, tenant, id);
    // A disabled schedule has no next_run_at, and an edited one has a new time; either way the old
    // job's due no longer compares equal.
    if (!s || !s->enabled || s->next_run_at != due) return; // edited, switched off or deleted
    // Plan the next time first, counted from now: after downtime the missed time
    // fires once.
    plan_next_fire(app, *s);
    auto started = start_firing(app, *s);
    // An unpublished flow stores no run; only last_run_at moves and the reason text is dropped.
    if (std::holds_alternative<std::string>(started)) {
        app.db.execute("UPDATE flow_schedules SET last_run_at = ? WHERE id = ?", iso_local_now(),
                       s->id);
        return;
    }
    // The firing is shared so the completion closure keeps it alive after this function returns
    // while the run waits on outside calls; app is captured by reference and must outlive the run.
    auto firing = std::make_shared<Firing>(std::move(std::get<Firing>(started)));
    continue_run(firing->record.tenant_id, firing->graph, firing->run, firing->facts,
                 [&app, firing] { finish_firing(app, *firing); });
}

// Ties jobs of kJobKind to fire_job.
const RegisterJobKind schedule_kind{kJobKind, fire_job, 1};

} // namespace

nlohmann::json schedule_json(const Schedule& s) {
    nlohmann::json j{{"id", s.id},
                     {"flow_id", s.flow_id},
                     {"name", s.name},
                     {"cron", s.cron},
                     {"trigger_text", s.trigger_text},
                     {"channel_type", s.channel_type},
                     {"channel_id", s.channel_id},
                     {"user_ref", s.user_ref},
                     {"enabled", s.enabled}};
    if (s.last_run_at) j["last_run_at"] = *s.last_run_at;
    // next_run_at is kept as Unix seconds and shown as local time text; last_run_at is already
    // stored as text.
    if (s.next_run_at) j["next_run_at"] = iso_local(static_cast<std::time_t>(*s.next_run_at));
    return j;
}

std::optional<Schedule> find_schedule(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    // Filtering by tenant as well as id means another company's schedule id finds nothing.
    auto st = db.query(std::string("SELECT ") + kColumns +
                           " FROM flow_schedules WHERE id = ? AND tenant_id = ?",
                       id, tenant_id);
    if (!st.step()) return std::nullopt;
    return read_schedule(st);
}

nlohmann::json list_schedules(db::Database& db, std::int64_t tenant_id, std::int64_t flow_id) {
    auto st = db.query(std::string("SELECT ") + kColumns +
                           " FROM flow_schedules WHERE tenant_id = ? AND flow_id "
                           "= ? ORDER BY id",
                       tenant_id, flow_id);
    nlohmann::json items = nlohmann::json::array();
    while (st.step())
        items.push_back(schedule_json(read_schedule(st)));
    return items;
}

// Fields missing from the body keep base's values, so the same function serves create (defaults)
// and update (stored row); trigger_text alone is not trimmed.
Schedule schedule_from_body(const JsonBody& body, Schedule s) {
    s.name = trimmed(body.string_or("name", s.name));
    s.cron = trimmed(body.string_or("cron", s.cron));
    s.trigger_text = body.string_or("trigger_text", s.trigger_text);
    s.channel_type = body.string_or("channel_type", s.channel_type);
    s.channel_id = body.integer_or("channel_id", s.channel_id);
    s.user_ref = trimmed(body.string_or("user_ref", s.user_ref));
    s.enabled = body.boolean_or("enabled", s.enabled);
    check_length(s.name, kMaxNameChars, "任务名称");
    check_length(s.trigger_text, kMaxTriggerChars, "触发文本");
    check_length(s.user_ref, kMaxUserRefChars, "目标用户标识");
    // The empty case is caught before parse_cron so the message can show the expected field order.
    if (s.cron.empty()) throw_invalid("请填写 cron 表达式（分 时 日 月 周）");
    CronParse parsed = parse_cron(s.cron);
    if (!parsed.schedule) throw_invalid(parsed.error);
    static const char* kinds[] = {"web", "wechat", "miniapp", "douyin", "wecom"};
    if (std::find(std::begin(kinds), std::end(kinds), s.channel_type) == std::end(kinds))
        throw_invalid("推送渠道只能是 web、wechat、miniapp、douyin 或 wecom");
    // A web schedule only records its run, so it alone may omit the recipient.
    if (s.channel_type != "web" && s.user_ref.empty())
        throw_invalid("非 web 渠道需填写目标用户标识");
    if (s.channel_id < 0) throw_invalid("渠道编号不正确");
    return s;
}

void plan_next_fire(App& app, Schedule& s) {
    std::optional<std::time_t> next;
    // A disabled schedule or an unparsable cron clears next_run_at and queues nothing, so any job
    // still pending finds no match.
    if (s.enabled) {
        if (auto parsed = parse_cron(s.cron); parsed.schedule)
            next = next_fire(*parsed.schedule, now_unix());
    }
    s.next_run_at = next ? std::optional<std::int64_t>(*next) : std::nullopt;
    app.db.execute("UPDATE flow_schedules SET next_run_at = ? WHERE id = ?", s.next_run_at, s.id);
    if (next)
        enqueue_job(app.db, kJobKind,
                    {{"schedule_id", s.id}, {"tenant_id", s.tenant_id}, {"due", *next}}, *next,
                    "schedule:" + std::to_string(s.id) + ":" + std::to_string(*next));
}

std::variant<Firing, std::string> start_firing(App& app, const Schedule& s) {
    auto flow = find_flow(app.db, s.tenant_id, s.flow_id);
    // This case is answered as a string rather than thrown, so fire_job can record last_run_at and
    // carry on.
    if (!flow || !flow->published) return std::string("流程尚未发布，请先发布后再执行");
    Firing f;
    f.schedule = s;
    // {customer} in a trigger text names the customer the reply goes to.
    const std::string text = resolve_text(s.trigger_text, {s.user_ref, nlohmann::json::object()});
    // The run gets its own copy of the published graph, so a later publish cannot change it.
    f.graph = std::make_shared<const FlowGraph>(*flow->published);
    f.facts = std::make_shared<const EngineFacts>(
        gather_facts(app, s.tenant_id, "zh", text, *f.graph, bot_channel_of(s.channel_type)));
    f.run = std::make_shared<RunState>(begin_run(*f.graph, text));
    f.record.tenant_id = s.tenant_id;
    f.record.flow_id = s.flow_id;
    f.record.schedule_id = s.id;
    f.record.trigger_text = text;
    // The run keeps the published lists it started with, as stored, apart from the flow row.
    f.record.graph = {{"nodes", flow->published_nodes}, {"edges", flow->published_edges}};
    f.record.state = f.run->to_json();
    f.record.status = f.run->status;
    // The run is inserted before it runs so its id can travel in the pushed message body.
    f.record.id = insert_run(app.db, f.record);
    return f;
}

std::string push_replies(App& app, const Schedule& s, std::int64_t run_id, RunState& run) {
    std::string text;
    std::vector<std::int64_t> knowledge_used;
    for (; run.delivered < run.replies.size(); ++run.delivered) {
        // Replies are joined by newlines, e.g. "A" and "B" give "A\nB"; delivered advances even
        // for web, so those replies count as handled.
        text += (text.empty() ? "" : "\n") + run.replies[run.delivered];
        if (auto it = run.reply_knowledge.find(run.delivered); it != run.reply_knowledge.end())
            knowledge_used.push_back(it->second);
    }
    // Knowledge hits are counted only when a message is actually queued.
    if (s.channel_type == "web" || text.empty()) return "skipped";
    for (std::int64_t id : knowledge_used)
        count_knowledge_hit(app.db, id);
    OutboxItem item;
    item.provider = "messaging";
    item.tenant_id = s.tenant_id;
    item.channel = s.channel_type;
    item.recipient = s.user_ref;
    item.kind = "text";
    item.body = {{"text", text},
                 {"channel_id", s.channel_id},
                 {"flow_id", s.flow_id},
                 {"schedule_id", s.id},
                 {"run_id", run_id}};
    // The message is put in the outbox instead of being sent here, so "sent" means it was queued.
    put_in_outbox(app.db, item);
    return "sent";
}

FiringResult finish_firing(App& app, Firing& f) {
    RunState& run = *f.run;
    FiringResult r;
    r.status = run.status;
    r.reply = reply_text(run);
    // A run waiting for approval counts as ok because it may still go on to produce replies.
    r.ok = run.status == "completed" || run.status == "transferred" ||
           run.status == "pending_approval";
    if (run.status == "skipped")
        r.msg = "流程没有匹配触发文本的分支，未生成回复";
    else if (run.status == "failed")
        r.msg = run.error;
    else if (run.status == "pending_approval")
        r.msg = "流程在审批节点等待，审批后推送后续回复";
    // Failed and transferred runs still push the replies they produced before stopping.
    r.push = run.status == "skipped" ? "skipped" : push_replies(app, f.schedule, f.record.id, run);
    // The run's state, including delivered, and last_run_at are committed together.
    db::Transaction tx(app.db);
    save_run(app, f.record.id, run);
    app.db.execute("UPDATE flow_schedules SET last_run_at = ? WHERE id = ?", iso_local_now(),
                   f.schedule.id);
    tx.commit();
    return r;
}

} // namespace yanchu::flows
