/*
 * Stores tickets and their append-only history in two tables registered as the tickets area, and
 * implements create, list, detail, status change and the overdue sweep over them. Each writer
 * opens a transaction, changes the ticket, appends a ticket_logs row through add_history, emits an
 * event carrying the fresh record from record_of, and then commits, so the history and the event
 * land together with the change. Creation and reopening set sla_due_at from the rules in rules.cpp
 * and enqueue a tickets.overdue job for one second after that deadline. The job's handler runs
 * mark_overdue over every pending ticket of every tenant.
 */
#include "tickets/tickets.hpp"

#include "conversations/engine.hpp"
#include "conversations/store.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/http_error.hpp"
#include "core/jobs.hpp"
#include "core/text.hpp"
#include "db/areas.hpp"
#include "db/database.hpp"
#include "tickets/rules.hpp"

namespace yanchu::tickets {

namespace {

const std::string kSchemaV1 = R"sql(
-- One customer problem followed beyond a conversation.
--   status          open -> processing -> resolved -> closed; reopened to open (rules.hpp)
--   priority        low, normal, high, urgent: sets the deadline
--   session_id      the conversation it came from, '' for none
--   assignee_id     the agent handling it, chosen by the service at creation
--   sla_due_at      the deadline; moved when the ticket is reopened
--   settled_at      when it was last resolved or closed; NULL while pending
--   overdue_noticed 1 once the overdue mark was announced for the current deadline
CREATE TABLE tickets (
    id INTEGER PRIMARY KEY,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '',
    customer_name TEXT NOT NULL DEFAULT '',
    customer_phone TEXT NOT NULL DEFAULT '',
    priority TEXT NOT NULL CHECK (priority IN ('low', 'normal', 'high', 'urgent')),
    status TEXT NOT NULL CHECK (status IN ('open', 'processing', 'resolved', 'closed')),
    session_id TEXT NOT NULL DEFAULT '',
    assignee_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    creator_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    sla_due_at TEXT NOT NULL,
    settled_at TEXT,
    overdue_noticed INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX tickets_tenant_status ON tickets(tenant_id, status);
CREATE INDEX tickets_assignee_status ON tickets(assignee_id, status);
CREATE INDEX tickets_pending_due ON tickets(status, sla_due_at);

-- The history of a ticket, append-only. action: create, update, assign, resolve, close,
-- reopen. operator_name is kept as it was at the time ("系统" for the service itself).
CREATE TABLE ticket_logs (
    id INTEGER PRIMARY KEY,
    ticket_id INTEGER NOT NULL REFERENCES tickets(id) ON DELETE CASCADE,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    action TEXT NOT NULL,
    operator_id INTEGER REFERENCES users(id) ON DELETE SET NULL,
    operator_name TEXT NOT NULL DEFAULT '',
    from_status TEXT,
    to_status TEXT,
    note TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL
);
CREATE INDEX ticket_logs_ticket ON ticket_logs(ticket_id, id);
)sql";

// The area carries only the schema: no seed data and no routes are attached.
const RegisterArea tickets_area{{
    .name = "tickets",
    .order = 30,
    .schema = {kSchemaV1.c_str()},
    .seed = nullptr,
    .routes = nullptr,
}};

constexpr const char* kOverdueJob = "tickets.overdue";
// The job's ticket_id payload is not read. Each run sweeps all pending tickets, and the
// overdue_noticed flag keeps a ticket from being announced twice.
const RegisterJobKind overdue_kind{kOverdueJob, [](App& app, const Job&) { mark_overdue(app.db); }};

constexpr std::size_t kMaxTitleChars = 100;
constexpr std::size_t kMaxContentChars = 2000;
constexpr std::size_t kMaxNameChars = 50;
constexpr std::size_t kMaxNoteChars = 500;

// read_record reads these columns by position. Index 8 is assignee_id and 9 is the assignee's
// display name: the nickname, else the username, else '' when the LEFT JOIN finds no user. Index
// 10 is the deadline and 11 is settled_at. Inserting a column means shifting every index after it.
constexpr const char* kRecordSelect =
    "SELECT t.id, t.title, t.content, t.customer_name, t.customer_phone, t.priority, t.status,"
    " t.session_id, t.assignee_id, COALESCE(NULLIF(u.nickname, ''), u.username, ''),"
    " t.sla_due_at, t.settled_at, t.created_at, t.updated_at"
    " FROM tickets t LEFT JOIN users u ON u.id = t.assignee_id";

// sla_overdue is worked out at read time from the deadline, settled_at and the current clock, not
// from overdue_noticed. So it turns true as soon as the deadline passes, even before the sweep
// runs. A deadline that fails to parse leaves it false.
nlohmann::json read_record(db::Statement& st) {
    std::string due = st.text(10);
    std::optional<std::time_t> settled;
    if (auto s = st.optional_text(11)) settled = parse_iso_local(*s);
    bool overdue = false;
    if (auto due_time = parse_iso_local(due)) overdue = sla_overdue(*due_time, now_unix(), settled);
    return {
        {"id", st.int64(0)},
        {"title", st.text(1)},
        {"content", st.text(2)},
        {"customer_name", st.text(3)},
        {"customer_phone", st.text(4)},
        {"priority", st.text(5)},
        {"status", st.text(6)},
        {"session_id", st.text(7)},
        {"assignee_id", st.is_null(8) ? nlohmann::json(nullptr) : nlohmann::json(st.int64(8))},
        {"assignee_name", st.text(9)},
        {"sla_due_at", due},
        {"sla_overdue", overdue},
        {"created_at", st.text(12)},
        {"updated_at", st.text(13)},
    };
}

// Filtering on tenant_id as well makes another company's ticket give the same not-found error as a
// missing one.
nlohmann::json record_of(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    auto st =
        db.query(std::string(kRecordSelect) + " WHERE t.id = ? AND t.tenant_id = ?", id, tenant_id);
    if (!st.step()) throw_not_found("工单不存在或已被删除");
    return read_record(st);
}

// The name written into history, which stays as it was at the time of the action.
std::string operator_name(const Caller& caller) {
    return caller.nickname.empty() ? caller.username : caller.nickname;
}

struct HistoryEntry {
    std::string action;
    std::optional<std::int64_t> operator_id;
    std::string operator_name;
    std::optional<std::string> from_status;
    std::optional<std::string> to_status;
    std::string note;
};

void add_history(db::Database& db, std::int64_t tenant_id, std::int64_t ticket_id,
                 const HistoryEntry& e, const std::string& at) {
    db.execute("INSERT INTO ticket_logs(ticket_id, tenant_id, action, operator_id, operator_name,"
               " from_status, to_status, note, created_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
               ticket_id, tenant_id, e.action, e.operator_id, e.operator_name, e.from_status,
               e.to_status, e.note, at);
}

// Answers "" for a user who no longer exists, and the assign note then ends with an empty name.
std::string agent_name(db::Database& db, std::int64_t user_id) {
    auto st = db.query("SELECT nickname, username FROM users WHERE id = ?", user_id);
    if (!st.step()) return "";
    return st.text(0).empty() ? st.text(1) : st.text(0);
}

// The overdue job for one deadline; a reopened ticket gets a new one for its new deadline.
void schedule_overdue_check(db::Database& db, std::int64_t id, std::time_t due) {
    // The job is due one second after the deadline because the sweep only selects tickets whose
    // sla_due_at is strictly before now. The key includes the deadline, so a reopened ticket's new
    // deadline gets a key distinct from the earlier one.
    enqueue_job(db, kOverdueJob, {{"ticket_id", id}}, due + 1,
                "ticket:" + std::to_string(id) + ":" + std::to_string(due));
}

// Length is counted in UTF-8 characters, not bytes. A 100-character Chinese title therefore
// passes, though it takes about 300 bytes.
void check_length(const std::string& text, std::size_t max, const std::string& label) {
    if (utf8_length(text) > max) throw_invalid(label + "不能超过 " + std::to_string(max) + " 个字");
}

// Accepts digits, '+', '-' and spaces, up to 20 bytes. An empty phone passes, which makes the
// field optional.
bool is_phone_text(const std::string& phone) {
    if (phone.size() > 20) return false;
    for (char c : phone)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == ' '))
            return false;
    return true;
}

} // namespace

void check_new_ticket(db::Database& db, std::int64_t tenant_id, const NewTicket& t) {
    // A title that is empty or holds only spaces, tabs or line breaks counts as missing, because
    // find_first_not_of then returns npos.
    if (t.title.find_first_not_of(" \t\r\n") == std::string::npos) throw_invalid("请填写工单标题");
    check_length(t.title, kMaxTitleChars, "工单标题");
    check_length(t.content, kMaxContentChars, "问题描述");
    check_length(t.customer_name, kMaxNameChars, "客户名称");
    if (!is_phone_text(t.customer_phone)) throw_invalid("客户手机号格式不正确");
    if (!is_priority(t.priority)) throw_invalid("优先级只能是 低、普通、高 或 紧急");
    // A non-empty session_id must name a conversation of the same tenant. Empty means the ticket
    // has no conversation.
    if (!t.session_id.empty() && !find_conversation(db, t.session_id, tenant_id))
        throw_invalid("关联会话不存在，请检查会话 ID");
}

// The LEFT JOIN counts each enabled agent's open and processing tickets. The status test sits in
// the ON clause, so an agent with none still appears, with count 0. The lowest count wins, and
// ties go to the lowest id. Example: agent 3 holds two pending tickets and agent 5 holds none, so
// 5 is picked.
std::optional<std::int64_t> pick_assignee(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT u.id FROM users u LEFT JOIN tickets t ON t.assignee_id = u.id"
                       " AND t.status IN ('open', 'processing')"
                       " WHERE u.tenant_id = ? AND u.role = 'agent' AND u.enabled = 1"
                       " GROUP BY u.id ORDER BY COUNT(t.id), u.id LIMIT 1",
                       tenant_id);
    if (!st.step()) return std::nullopt;
    return st.int64(0);
}

std::int64_t create_ticket(db::Database& db, const Caller& caller, const NewTicket& t) {
    std::int64_t tenant = caller.tenant();
    check_new_ticket(db, tenant, t);
    std::time_t now = now_unix();
    std::string at = iso_local(now);
    std::time_t due = sla_due(now, t.priority);
    db::Transaction tx(db);
    auto assignee = pick_assignee(db, tenant);
    // A new ticket always starts as 'open'. assignee_id is NULL when no enabled agent exists, and
    // then no assign entry is written.
    db.execute("INSERT INTO tickets(tenant_id, title, content, customer_name, customer_phone,"
               " priority, status, session_id, assignee_id, creator_id, sla_due_at, created_at,"
               " updated_at) VALUES(?, ?, ?, ?, ?, ?, 'open', ?, ?, ?, ?, ?, ?)",
               tenant, t.title, t.content, t.customer_name, t.customer_phone, t.priority,
               t.session_id, assignee, caller.user_id, iso_local(due), at, at);
    std::int64_t id = db.last_insert_id();
    add_history(db, tenant, id,
                {"create", caller.user_id, operator_name(caller), std::nullopt, "open", ""}, at);
    // The assignment is logged as the service ("系统") with no operator id, after the create entry,
    // so the history reads create then assign.
    if (assignee)
        add_history(db, tenant, id,
                    {"assign", std::nullopt, "系统", std::nullopt, std::nullopt,
                     "分配给 " + agent_name(db, *assignee)},
                    at);
    // Queued through the same database inside the open transaction, before the event is emitted.
    schedule_overdue_check(db, id, due);
    emit_event(db, tenant, "ticket.created", record_of(db, tenant, id));
    tx.commit();
    return id;
}

// A non-empty status or priority outside the tables is refused rather than silently matching
// nothing. The keyword matches title and content through lower(), customer name and phone as
// exact-case substrings, and the session id only as a whole.
nlohmann::json list_tickets(db::Database& db, std::int64_t tenant_id, const TicketFilter& f) {
    if (!f.status.empty() && !is_status(f.status)) throw_invalid("未知的工单状态：" + f.status);
    if (!f.priority.empty() && !is_priority(f.priority))
        throw_invalid("未知的优先级：" + f.priority);
    // Empty filters match everything; `q` matches anywhere in the text fields.
    auto st = db.query(
        std::string(kRecordSelect) +
            " WHERE t.tenant_id = ? AND (? = '' OR t.status = ?) AND (? = '' OR t.priority = ?)"
            " AND (? = '' OR instr(lower(t.title), lower(?)) > 0"
            " OR instr(lower(t.content), lower(?)) > 0 OR instr(t.customer_name, ?) > 0"
            " OR instr(t.customer_phone, ?) > 0 OR t.session_id = ?)"
            " ORDER BY t.id DESC LIMIT ?",
        tenant_id, f.status, f.status, f.priority, f.priority, f.q, f.q, f.q, f.q, f.q, f.q,
        kListLimit);
    nlohmann::json items = nlohmann::json::array();
    while (st.step())
        items.push_back(read_record(st));
    // total is the number of rows returned, so it never exceeds kListLimit even when more tickets
    // match.
    return {{"items", items}, {"total", items.size()}};
}

// record_of runs first, so a missing or foreign ticket throws before any logs are read. Logs come
// in insertion order, and a NULL from or to status becomes "".
nlohmann::json ticket_detail(db::Database& db, std::int64_t tenant_id, std::int64_t id) {
    nlohmann::json record = record_of(db, tenant_id, id);
    nlohmann::json logs = nlohmann::json::array();
    auto st = db.query("SELECT id, action, operator_name, created_at, note, from_status,"
                       " to_status FROM ticket_logs WHERE ticket_id = ? AND tenant_id = ?"
                       " ORDER BY id",
                       id, tenant_id);
    while (st.step())
        logs.push_back({{"id", st.int64(0)},
                        {"action", st.text(1)},
                        {"operator_name", st.text(2)},
                        {"created_at", st.text(3)},
                        {"note", st.text(4)},
                        {"from_status", st.optional_text(5).value_or("")},
                        {"to_status", st.optional_text(6).value_or("")}});
    record["logs"] = logs;
    return record;
}

void change_status(db::Database& db, const Caller& caller, std::int64_t id,
                   const std::string& status, const std::string& note) {
    std::int64_t tenant = caller.tenant();
    if (!is_status(status)) throw_invalid("未知的工单状态：" + status);
    check_length(note, kMaxNoteChars, "流转备注");
    db::Transaction tx(db);
    auto st =
        db.query("SELECT status, priority FROM tickets WHERE id = ? AND tenant_id = ?", id, tenant);
    if (!st.step()) throw_not_found("工单不存在或已被删除");
    std::string from = st.text(0);
    std::string priority = st.text(1);
    // Any pair missing from the transition table, including a change to the same status, gets 409
    // naming both statuses by their labels.
    auto action = transition_action(from, status);
    if (!action)
        throw HttpError(409, "工单状态不能从「" + status_label(from) + "」变为「" +
                                 status_label(status) + "」");
    std::time_t now = now_unix();
    std::string at = iso_local(now);
    // Reopening starts a new deadline from now and clears settled_at. It also resets
    // overdue_noticed so the sweep can announce the new deadline, and it queues a check for that
    // deadline.
    if (*action == "reopen") {
        std::time_t due = sla_due(now, priority);
        db.execute("UPDATE tickets SET status = ?, settled_at = NULL, overdue_noticed = 0,"
                   " sla_due_at = ?, updated_at = ? WHERE id = ?",
                   status, iso_local(due), at, id);
        schedule_overdue_check(db, id, due);
    } else if (is_pending(status)) {
        db.execute("UPDATE tickets SET status = ?, updated_at = ? WHERE id = ?", status, at, id);
    } else {
        // Closing a resolved ticket keeps the time it was settled, which the deadline is held to.
        db.execute("UPDATE tickets SET status = ?, settled_at = COALESCE(settled_at, ?),"
                   " updated_at = ? WHERE id = ?",
                   status, at, at, id);
    }
    // The history row records the action chosen by the table and both statuses, with the
    // operator's current name.
    add_history(db, tenant, id,
                {*action, caller.user_id, operator_name(caller), from, status, note}, at);
    emit_event(db, tenant, "ticket.updated", record_of(db, tenant, id));
    tx.commit();
}

// Candidates are collected inside a closed scope first, so that statement is finished before the
// per-ticket transactions start. Each ticket commits on its own, so an exception leaves the marks
// made before it in place.
int mark_overdue(db::Database& db) {
    // sla_due_at < ? compares text, so the order holds only as long as stored deadlines and this
    // timestamp share the iso_local format.
    std::string now = iso_local_now();
    std::vector<std::pair<std::int64_t, std::int64_t>> due; // ticket, tenant
    {
        auto st =
            db.query("SELECT id, tenant_id FROM tickets WHERE status IN ('open', 'processing')"
                     " AND overdue_noticed = 0 AND sla_due_at < ?",
                     now);
        while (st.step())
            due.emplace_back(st.int64(0), st.int64(1));
    }
    int marked = 0;
    for (const auto& [id, tenant] : due) {
        db::Transaction tx(db);
        // The flag in the WHERE makes a second run (or a concurrent one) change nothing.
        if (db.execute(
                "UPDATE tickets SET overdue_noticed = 1 WHERE id = ? AND overdue_noticed = 0",
                id) != 1)
            continue;
        // The overdue notice is logged as an "update" by the service with no status change, timed
        // at the sweep's now.
        add_history(
            db, tenant, id,
            {"update", std::nullopt, "系统", std::nullopt, std::nullopt, "已超过 SLA 截止时间"},
            now);
        emit_event(db, tenant, "ticket.updated", record_of(db, tenant, id));
        tx.commit();
        ++marked;
    }
    return marked;
}

} // namespace yanchu::tickets
