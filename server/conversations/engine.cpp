/*
 * Runs the conversation lifecycle: visitor messages are checked, stored, and either left for
 * people or answered through the bot pipeline, while agents accept, answer and close conversations
 * and visitors ask for a person or rate a closed one. Each change is written inside a database
 * transaction while its socket frames wait on a ConversationEvents that sends them only after the
 * commit. Platform delivery follows outside the transaction. Visitor frames read in one main-loop
 * turn are queued and flushed together at the next turn. Messages to conversations held by people
 * then share one commit.
 */
#include "conversations/engine.hpp"

#include "conversations/channels.hpp"
#include "conversations/delivery.hpp"
#include "conversations/live_events.hpp"
#include "conversations/pipeline.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/http_error.hpp"
#include "core/operations.hpp"
#include "core/quotas.hpp"
#include "core/usage.hpp"
#include "db/database.hpp"

#include <cstdio>
#include <cstdlib>
#include <glib.h>
#include <memory>

namespace yanchu {

namespace {

// Told for a message the service could not store, so the page offers to send it again.
constexpr const char* kNotStoredNotice = "消息未能保存，请重新发送";

// `client_msg_id` names the refused message, so the page can mark it.
void visitor_error(App& app, const std::string& session_id, const std::string& detail,
                   const std::string& client_msg_id = "") {
    // Goes straight through the hub rather than through ConversationEvents, so it reaches the page
    // at once, even after a failed transaction.
    nlohmann::json frame = {{"type", "error"}, {"detail", detail}};
    if (!client_msg_id.empty()) frame["client_msg_id"] = client_msg_id;
    app.hub.broadcast(chat_channel::visitor(session_id), frame);
}

// Starts from the stored message's JSON and only adds the frame type; the visitor echo and the bot
// answer frames are built this way.
nlohmann::json frame_of(const NewMessage& m, const StoredMessage& stored) {
    nlohmann::json f = message_json(m, stored);
    f["type"] = "message";
    return f;
}

// What a notification shows for a message: its text, else the file or link name.
std::string preview_of(const NewMessage& m) {
    if (!m.content.empty()) return m.content;
    return m.file_name;
}

// Only stores the line through add_message and queues no frame; each caller queues the frames it
// wants inside the same transaction.
void add_system_line(db::Database& db, const Conversation& c, const std::string& text) {
    NewMessage line;
    line.sender = "system";
    line.content = text;
    add_message(db, c, line);
}

std::string agent_nickname(db::Database& db, std::int64_t user_id) {
    // Falls back to the username when the nickname is empty. An unknown id, such as the 0 callers
    // pass for a conversation without an agent, gives empty text.
    auto st = db.query("SELECT nickname, username FROM users WHERE id = ?", user_id);
    if (!st.step()) return "";
    std::string nick = st.text(0);
    return nick.empty() ? st.text(1) : nick;
}

void notify_agents_of_message(ConversationEvents& events, const Conversation& c,
                              const NewMessage& m, const StoredMessage& stored) {
    // The receivers depend on the conversation status. An active conversation with an agent tells
    // only that agent's sockets, and a waiting one tells every agent socket of the tenant. Any
    // other status tells nobody.
    nlohmann::json event = {{"type", "new_message"},
                            {"customer_name", c.customer_name},
                            {"sender", m.sender},
                            {"content", preview_of(m)},
                            {"message", message_json(m, stored)}};
    if (c.status == "active" && c.agent_id)
        events.to_agents(chat_channel::agent(*c.agent_id), std::move(event));
    else if (c.status == "waiting")
        events.to_agents(chat_channel::tenant_agents(c.tenant_id), std::move(event));
}

// Function-local statics, so a registration object at namespace scope in another file finds the
// slot built whatever the order of static initialisation.
HandOverHook& hand_over_hook() {
    static HandOverHook hook;
    return hook;
}

AgentJoinedHook& agent_joined_hook() {
    static AgentJoinedHook hook;
    return hook;
}

// Two registrations of one hook would leave one of them unused, which nobody chose: stop at
// start-up.
template <typename Hook> void register_once(Hook& slot, Hook hook, const char* what) {
    if (slot) {
        std::fprintf(stderr, "yanchu-server: %s hook registered twice\n", what);
        std::abort();
    }
    slot = std::move(hook);
}

// The status line a transfer leaves in the conversation; the visitor may read it, so a rule's
// reason (for example a detected emotion) stays out of it.
std::string transfer_line(const std::string& trigger) {
    // Any trigger other than manual and explicit_request gets the generic line.
    if (trigger == "manual") return "AI 自动应答已关闭，已转人工";
    if (trigger == "explicit_request") return "客户请求转人工";
    return "已为您转接人工客服";
}

// What the chat page shows a visitor whose conversation was queued for a person; a customer
// on a messaging platform gets it through the platform.
std::string transfer_notice(const std::string& lang) {
    // Any language other than en gets the Chinese notice.
    return lang == "en" ? "We are transferring you to a human agent, please wait..."
                        : "已为您转接人工客服，请稍候...";
}

void tell_platform_of_transfer(App& app, const Conversation& c) {
    // Built only for the platform and never passed to add_message here. Without a registered
    // delivery, the notice goes nowhere.
    NewMessage notice;
    notice.sender = "system";
    notice.content = transfer_notice(c.lang);
    deliver_to_platform(app, c, notice);
}

Conversation agent_target(App& app, const Caller& caller, const std::string& session_id) {
    // The lookup is given the caller's tenant. When it finds nothing, the request fails as not
    // found.
    auto c = find_conversation(app.db, session_id, caller.tenant());
    if (!c) throw_not_found("会话不存在或已被删除");
    return *c;
}

bool is_web_address(const std::string& url) {
    // Accepts absolute http and https addresses and site-relative paths. For example, /files/a.png
    // passes, but //host/a.png is refused, because a leading // would name another host.
    return url.starts_with("http://") || url.starts_with("https://") ||
           (url.starts_with("/") && !url.starts_with("//"));
}

// A conversation counts on the company's bill only once its visitor has written: opening the
// chat page (or a script calling POST /chat/session) costs the company nothing.
std::int64_t sessions_this_month(db::Database& db, std::int64_t tenant_id) {
    // The lower bound is month_start_local(). A conversation created before it never counts, even
    // when its first customer message arrives this month.
    auto st = db.query("SELECT COUNT(*) FROM conversations c WHERE c.tenant_id = ?"
                       " AND c.created_at >= ?"
                       " AND EXISTS (SELECT 1 FROM messages m WHERE m.conversation_id = c.id"
                       " AND m.sender = 'customer')",
                       tenant_id, month_start_local());
    st.step();
    return st.int64(0);
}

std::int64_t messages_this_month(db::Database& db, std::int64_t tenant_id) {
    // Every sender except system lines counts, so bot, agent and customer messages all add to the
    // month.
    auto st = db.query("SELECT COUNT(*) FROM messages WHERE tenant_id = ? AND sender <> 'system'"
                       " AND created_at >= ?",
                       tenant_id, month_start_local());
    st.step();
    return st.int64(0);
}

// Namespace-scope objects whose constructors register the two counters under the names sessions
// and messages during static initialisation.
const RegisterUsageCounter sessions_counter{"sessions", sessions_this_month};
const RegisterUsageCounter messages_counter{"messages", messages_this_month};

// The visitor's first message is what puts a conversation on the month's bill (see
// sessions_this_month), so that is where the monthly quota is checked; later messages pass.
bool adds_to_month(db::Database& db, const Conversation& c) {
    // A conversation created before this month never reaches this month's bill, so it passes.
    // Otherwise it adds to the month only while no customer message is stored yet, so a retry of a
    // first message that was already stored passes too.
    if (c.created_at < month_start_local()) return false;
    auto st = db.query("SELECT 1 FROM messages WHERE conversation_id = ? AND sender = 'customer'"
                       " LIMIT 1",
                       c.id);
    return !st.step();
}

} // namespace

std::string media_problem(const NewMessage& m) {
    // The empty type is plain text; callers turn the type text into the empty type before calling.
    // Any other type value is refused before the other checks.
    static const char* kTypes[] = {"", "image", "video", "audio", "file", "link"};
    bool known = false;
    for (const char* t : kTypes)
        known = known || m.media_type == t;
    if (!known) return "不支持的消息类型";
    // Length counts UTF-8 characters and applies to media captions too, before the type-specific
    // checks.
    if (utf8_length(m.content) > kMaxMessageChars) return "消息过长，请分段发送";
    if (m.media_type.empty()) {
        // Text made only of spaces, tabs or line breaks is refused. For media, the content may be
        // empty.
        if (m.content.find_first_not_of(" \t\r\n") == std::string::npos) return "消息内容不能为空";
        return "";
    }
    if (m.media_url.empty()) return "缺少媒体地址";
    // The 2000 limit on the address counts bytes, while the 255 limit on the file name counts
    // characters. A file size of zero is accepted; only a negative size is refused.
    if (m.media_url.size() > 2000 || !is_web_address(m.media_url))
        return "媒体地址必须以 http:// 或 https:// 开头";
    if (utf8_length(m.file_name) > 255) return "文件名过长";
    if (m.file_size < 0) return "文件大小不正确";
    return "";
}

namespace {

// A visitor message that passed its checks, ready to be stored.
struct AdmittedMessage {
    Conversation c;
    NewMessage m;
    VisitorTextVerdict verdict;
};

// The checks before a visitor message is stored: its fields, the sensitive words, the month's
// quota. A refusal is told to the visitor and answers nothing.
std::optional<AdmittedMessage> admit_visitor_message(App& app, Conversation c,
                                                     const NewMessage& incoming) {
    const std::string& session_id = c.session_id;
    // Works on a copy with the sender forced to customer and the agent and knowledge ids dropped,
    // so a visitor frame cannot set them.
    NewMessage m = incoming;
    m.sender = "customer";
    m.agent_id.reset();
    m.knowledge_id.reset();
    if (m.media_type == "text") m.media_type.clear();
    // This refusal carries no client_msg_id, since that id is what is being refused.
    if (utf8_length(m.client_msg_id) > kMaxClientMsgIdChars) {
        visitor_error(app, session_id, "消息编号过长");
        return std::nullopt;
    }
    if (std::string problem = media_problem(m); !problem.empty()) {
        visitor_error(app, session_id, problem, m.client_msg_id);
        return std::nullopt;
    }
    // The verdict may refuse the text with a notice. It may also carry an on_stored callback,
    // which store_visitor_message runs with the new message id.
    VisitorTextVerdict verdict = check_visitor_text(app, c, m.content);
    if (verdict.refused) {
        visitor_error(app, session_id, verdict.notice, m.client_msg_id);
        return std::nullopt;
    }
    // The quota is checked only for the message that puts the conversation on the month's bill.
    // require_quota refuses by throwing HttpError, whose detail is passed on to the visitor.
    if (adds_to_month(app.db, c)) {
        try {
            require_quota(app.db, c.tenant_id, Quota::sessions_month);
        } catch (const HttpError& refusal) {
            visitor_error(app, session_id, refusal.detail(), m.client_msg_id);
            return std::nullopt;
        }
    }
    return AdmittedMessage{std::move(c), std::move(m), std::move(verdict)};
}

bool held_by_people(const Conversation& c) {
    // Waiting means queued for a person and active means held by an agent. Either way the bot does
    // not answer, and the agents are notified instead.
    return c.status == "waiting" || c.status == "active";
}

// Stores the message and queues its frames on `events`; call inside a transaction. A retry of
// a message already stored only tells the page that it arrived.
void store_visitor_message(App& app, AdmittedMessage& a, ConversationEvents& events) {
    // A duplicate is a message already stored under the same client_msg_id. Its echo goes out
    // through reply_to_visitor instead of to_visitor, and neither on_stored nor the agent
    // notification runs again.
    StoredMessage stored = add_message(app.db, a.c, a.m);
    nlohmann::json echo = frame_of(a.m, stored);
    echo["echo"] = true;
    if (stored.duplicate) {
        events.reply_to_visitor(std::move(echo));
        return;
    }
    if (a.verdict.on_stored) a.verdict.on_stored(app.db, stored.id);
    events.to_visitor(std::move(echo));
    if (held_by_people(a.c)) notify_agents_of_message(events, a.c, a.m, stored);
}

} // namespace

void visitor_message(App& app, const std::string& session_id, const NewMessage& incoming) {
    // Unknown session ids are dropped without a frame.
    auto found = find_conversation(app.db, session_id);
    if (!found) return;
    auto admitted = admit_visitor_message(app, *found, incoming);
    if (!admitted) return;
    const Conversation& c = admitted->c;
    const NewMessage& m = admitted->m;
    {
        ConversationEvents events(app, c);
        db::Transaction tx(app.db);
        store_visitor_message(app, *admitted, events);
        tx.commit();
        events.send();
    }
    // This tests the status read before the message was stored, so a conversation held by people
    // never reaches the pipeline.
    if (held_by_people(c)) return;
    // The bot answers text; a file sent to the bot is kept for the agent who may join later.
    if (!m.media_type.empty()) return;

    // Sent through the hub before run_pipeline is called.
    app.hub.broadcast(chat_channel::visitor(session_id), {{"type", "typing"}});
    // Any language other than en is treated as zh.
    const std::string lang = c.lang == "en" ? "en" : "zh";
    PipelineTurn turn{app, c, lang, m.content};
    PipelineOutcome outcome = run_pipeline(turn);
    switch (outcome.kind) {
    case PipelineOutcome::Kind::answer:
        send_bot_message(app, c, outcome.text, outcome.knowledge_id);
        break;
    case PipelineOutcome::Kind::transfer:
        hand_to_human(app, c, outcome.trigger, outcome.reason);
        break;
    // handled and pass send nothing from here.
    case PipelineOutcome::Kind::handled:
    case PipelineOutcome::Kind::pass:
        break;
    }
}

void visitor_messages(App& app, const std::vector<QueuedVisitorMessage>& batch) {
    // Messages to a conversation people hold (queued or with an agent) are stored together:
    // one transaction, one commit, each message in its own savepoint so that one that fails
    // is undone alone. A message the bot answers changes the conversation as it is answered,
    // so those go one by one afterwards, in the order they came.
    enum class Fate { unseen, refused, by_bot, not_stored, stored };
    struct Entry {
        Fate fate = Fate::unseen;
        std::optional<AdmittedMessage> admitted;
        // Built only for admitted messages, because ConversationEvents is constructed from the
        // admitted conversation.
        std::unique_ptr<ConversationEvents> events;
    };
    std::vector<Entry> entries(batch.size());
    // Stays false when anything throws before the commit returns; every message that reached a
    // savepoint is then refused to its page below.
    bool committed = false;
    try {
        db::Transaction tx(app.db);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            Entry& e = entries[i];
            auto c = find_conversation(app.db, batch[i].session_id);
            // A refused entry gets no frame later, because admit_visitor_message has already told
            // its visitor, or its session is unknown.
            if (!c) {
                e.fate = Fate::refused;
                continue;
            }
            // A conversation the bot answers stays out of this transaction and goes to
            // visitor_message after the commit.
            if (!held_by_people(*c)) {
                e.fate = Fate::by_bot;
                continue;
            }
            e.admitted = admit_visitor_message(app, std::move(*c), batch[i].message);
            if (!e.admitted) {
                e.fate = Fate::refused;
                continue;
            }
            e.events = std::make_unique<ConversationEvents>(app, e.admitted->c);
            // A savepoint inside the outer transaction. On failure it is rolled back to and
            // released, which undoes only this message. For example, with three messages where the
            // second throws, the first and third are committed and the second's page gets
            // kNotStoredNotice.
            app.db.execute("SAVEPOINT visitor_message");
            try {
                store_visitor_message(app, *e.admitted, *e.events);
                app.db.execute("RELEASE visitor_message");
                e.fate = Fate::stored;
            } catch (const std::exception& failure) {
                std::fprintf(stderr, "yanchu-server: visitor message not stored: %s\n",
                             failure.what());
                app.db.execute("ROLLBACK TO visitor_message");
                app.db.execute("RELEASE visitor_message");
                e.fate = Fate::not_stored;
            }
        }
        // Only the commit itself is timed for operations::observe_batch_commit.
        const auto commit_started = std::chrono::steady_clock::now();
        tx.commit();
        operations::observe_batch_commit(std::chrono::steady_clock::now() - commit_started);
        committed = true;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "yanchu-server: visitor messages not stored: %s\n", failure.what());
    }
    // Frames go out only for what the commit stored; every other message of the group is
    // refused with its client_msg_id, so the page offers to send it again.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Entry& e = entries[i];
        if (e.fate == Fate::refused || e.fate == Fate::by_bot) continue;
        // When the commit failed, even messages marked stored get kNotStoredNotice, like those
        // marked not_stored.
        if (committed && e.fate == Fate::stored)
            e.events->send();
        else
            visitor_error(app, batch[i].session_id, kNotStoredNotice,
                          batch[i].message.client_msg_id);
    }
    // Bot-answered messages run after the group's frames, one by one in arrival order, each
    // through visitor_message with its own transactions. A failure is logged and the remaining
    // messages still run.
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (entries[i].fate != Fate::by_bot) continue;
        try {
            visitor_message(app, batch[i].session_id, batch[i].message);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "yanchu-server: visitor message failed: %s\n", failure.what());
        }
    }
}

namespace {

// The batch shared by queue and flush: the App to store into, the messages read so far, and the id
// of the scheduled idle source, which is 0 when none is scheduled.
struct PendingVisitorMessages {
    App* app = nullptr;
    std::vector<QueuedVisitorMessage> queued;
    guint source = 0;
};

PendingVisitorMessages& pending() {
    static PendingVisitorMessages p;
    return p;
}

} // namespace

void queue_visitor_message(App& app, const std::string& session_id, const NewMessage& message) {
    PendingVisitorMessages& p = pending();
    // Keeps the App last given; flush_visitor_messages stores into it.
    p.app = &app;
    p.queued.push_back({session_id, message});
    // A full batch is stored at once instead of waiting for the next loop turn, so one commit
    // never holds more than kMaxVisitorBatch messages.
    if (p.queued.size() >= kMaxVisitorBatch) return flush_visitor_messages();
    // Same priority as the sockets: every frame read in this turn of the main loop joins the
    // batch, and the batch is stored at the start of the next turn.
    if (p.source == 0)
        p.source = g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer) -> gboolean {
                // Clearing the id first keeps flush_visitor_messages from removing the source that
                // is running now, and G_SOURCE_REMOVE makes this source run only once.
                pending().source = 0;
                flush_visitor_messages();
                return G_SOURCE_REMOVE;
            },
            nullptr, nullptr);
}

void flush_visitor_messages() {
    PendingVisitorMessages& p = pending();
    // A direct flush, for a full batch, cancels the scheduled idle source so it does not stay
    // pending.
    if (p.source != 0) {
        g_source_remove(p.source);
        p.source = 0;
    }
    if (p.queued.empty()) return;
    // Swapping empties p.queued before visitor_messages runs, so anything queued meanwhile starts
    // a new batch.
    std::vector<QueuedVisitorMessage> batch;
    batch.swap(p.queued);
    visitor_messages(*p.app, batch);
}

void send_bot_message(App& app, const Conversation& c, const std::string& text,
                      std::optional<std::int64_t> knowledge_id) {
    // Stored as sender ai with the knowledge id the pipeline gave. Only the visitor gets a frame,
    // after the commit, and the platform delivery follows outside the transaction.
    NewMessage answer;
    answer.sender = "ai";
    answer.content = text;
    answer.knowledge_id = knowledge_id;
    ConversationEvents events(app, c);
    db::Transaction tx(app.db);
    StoredMessage stored = add_message(app.db, c, answer);
    events.to_visitor(frame_of(answer, stored));
    tx.commit();
    events.send();
    deliver_to_platform(app, c, answer);
}

void hand_to_human(App& app, const Conversation& c, const std::string& trigger,
                   const std::string& reason) {
    ConversationEvents events(app, c);
    // A conversation already held by people is not transferred again. The visitor is told its
    // current status, and a waiting one repeats the transfer notice on the platform.
    if (c.status == "waiting" || c.status == "active") {
        events.reply_to_visitor({{"type", "transfer_result"}, {"status", c.status}});
        events.send();
        if (c.status == "waiting") tell_platform_of_transfer(app, c);
        return;
    }
    db::Database& db = app.db;
    const std::string now = iso_local_now();
    db::Transaction tx(db);
    // Clears the agent, acceptance and closing fields, so a conversation in any status other than
    // waiting or active, a closed one included, starts over in the queue.
    db.execute("UPDATE conversations SET status = 'waiting', transferred = 1, transfer_trigger = ?,"
               " transferred_at = ?, agent_id = NULL, accepted_at = NULL, closed_at = NULL"
               " WHERE id = ?",
               trigger, now, c.id);
    add_system_line(db, c, transfer_line(trigger));
    // A registered hand-over hook returns the reason stored with the transfer.created event.
    // Without a hook, the caller's reason is used as given.
    const std::string reason_text =
        hand_over_hook() ? hand_over_hook()(db, c, trigger, reason) : reason;
    emit_event(db, c.tenant_id, "transfer.created",
               {{"session_id", c.session_id},
                {"customer_name", c.customer_name},
                {"source", c.source},
                {"trigger", trigger},
                {"reason", reason_text},
                {"transferred_at", now}});
    // The visitor learns it is waiting, and every agent of the tenant hears of the new queued
    // conversation; both frames go out only after the commit.
    events.to_visitor({{"type", "transfer_result"}, {"status", "waiting"}});
    events.to_agents(chat_channel::tenant_agents(c.tenant_id),
                     {{"type", "new_session"}, {"customer_name", c.customer_name}});
    tx.commit();
    events.send();
    // The platform notice follows the commit and the frames, outside the transaction.
    tell_platform_of_transfer(app, c);
}

RegisterHandOverHook::RegisterHandOverHook(HandOverHook hook) {
    register_once(hand_over_hook(), std::move(hook), "hand-over");
}

RegisterAgentJoinedHook::RegisterAgentJoinedHook(AgentJoinedHook hook) {
    register_once(agent_joined_hook(), std::move(hook), "agent-joined");
}

// A visitor's own request always uses the trigger explicit_request.
void visitor_transfer(App& app, const std::string& session_id) {
    auto c = find_conversation(app.db, session_id);
    if (!c) return;
    hand_to_human(app, *c, "explicit_request", "客户请求转人工");
}

void visitor_rate(App& app, const std::string& session_id, std::int64_t stars,
                  const std::string& note) {
    auto c = find_conversation(app.db, session_id);
    if (!c) return;
    // Ratings are taken only for closed conversations and only from 1 to 5 stars; anything else is
    // answered with an error frame.
    if (c->status != "closed") return visitor_error(app, session_id, "会话结束后才能评价");
    if (stars < 1 || stars > 5) return visitor_error(app, session_id, "请选择 1 到 5 颗星");
    // One rating per conversation: rating again replaces the stars, note and time. A long note is
    // cut to kMaxRatingNoteChars instead of refused.
    app.db.execute(
        "INSERT INTO ratings(conversation_id, tenant_id, agent_id, stars, note, created_at)"
        " VALUES(?, ?, ?, ?, ?, ?) ON CONFLICT(conversation_id) DO UPDATE SET"
        " stars = excluded.stars, note = excluded.note, created_at = excluded.created_at",
        c->id, c->tenant_id, c->agent_id, stars, cut_chars(note, kMaxRatingNoteChars),
        iso_local_now());
    ConversationEvents events(app, *c);
    events.reply_to_visitor({{"type", "rate_ok"}});
    events.send();
}

nlohmann::json accept_conversation(App& app, const Caller& caller, const std::string& session_id) {
    Conversation c = agent_target(app, caller, session_id);
    db::Database& db = app.db;
    // Each status other than waiting gets its own 409 text, and an active conversation held by
    // someone else names that agent.
    if (c.status != "waiting") {
        if (c.status == "active" && c.agent_id == caller.user_id)
            throw HttpError(409, "您已接入该会话");
        if (c.status == "active")
            throw HttpError(409, "该会话已被坐席「" + agent_nickname(db, c.agent_id.value_or(0)) +
                                     "」接入");
        if (c.status == "closed") throw HttpError(409, "会话已结束，无法接入");
        throw HttpError(409, "该会话未在排队中，无法接入");
    }
    std::string name = caller.nickname.empty() ? caller.username : caller.nickname;
    ConversationEvents events(app, c);
    {
        db::Transaction tx(db);
        // The status test in the UPDATE makes the first accept the only one that changes a row.
        int changed = db.execute("UPDATE conversations SET status = 'active', agent_id = ?,"
                                 " accepted_at = ? WHERE id = ? AND status = 'waiting'",
                                 caller.user_id, iso_local_now(), c.id);
        // The losing accept throws before the commit, so its system line and frames are never
        // sent.
        if (changed != 1) throw HttpError(409, "该会话已被其他坐席接入");
        add_system_line(db, c, "坐席「" + name + "」已接入");
        events.to_visitor({{"type", "agent_joined"}, {"agent", name}});
        events.to_agents(
            chat_channel::tenant_agents(c.tenant_id),
            {{"type", "session_taken"}, {"agent_id", caller.user_id}, {"agent", name}});
        tx.commit();
    }
    events.send();
    // Runs after the commit and the frames, with the conversation as read before the accept.
    if (agent_joined_hook()) agent_joined_hook()(app.db, c, name);
    return conversation_record(db, c);
}

nlohmann::json agent_message(App& app, const Caller& caller, const std::string& session_id,
                             NewMessage m) {
    // Like visitor messages, the sender and agent id come from the caller rather than the request,
    // and a knowledge id is never kept.
    Conversation c = agent_target(app, caller, session_id);
    m.sender = "agent";
    m.agent_id = caller.user_id;
    m.knowledge_id.reset();
    if (m.media_type == "text") m.media_type.clear();
    if (utf8_length(m.client_msg_id) > kMaxClientMsgIdChars) throw_invalid("消息编号过长");
    ConversationEvents events(app, c);
    db::Transaction tx(app.db);
    // A retry of a message that was stored already answers it again, whatever happened since.
    if (!m.client_msg_id.empty()) {
        auto earlier = app.db.query("SELECT id, created_at FROM messages"
                                    " WHERE conversation_id = ? AND client_msg_id = ?",
                                    c.id, m.client_msg_id);
        // Answers the earlier id and time with the duplicate flag set, before the status and owner
        // checks. A retry after the conversation closed or changed hands still succeeds, and
        // nothing is committed.
        if (earlier.step()) return message_json(m, {earlier.int64(0), earlier.text(1), true});
    }
    if (c.status != "active") throw HttpError(409, "会话不在进行中，无法发送消息");
    if (c.agent_id != caller.user_id) throw HttpError(403, "该会话由其他坐席接待，无法发送消息");
    if (std::string problem = media_problem(m); !problem.empty()) throw_invalid(problem);
    StoredMessage stored = add_message(app.db, c, m);
    events.to_visitor(frame_of(m, stored));
    // The sending agent's own sockets get a message_update carrying the stored message, while the
    // visitor gets the message frame.
    events.to_agents(chat_channel::agent(caller.user_id),
                     {{"type", "message_update"}, {"message", message_json(m, stored)}});
    tx.commit();
    events.send();
    deliver_to_platform(app, c, m);
    return message_json(m, stored);
}

void close_conversation(App& app, const Caller& caller, const std::string& session_id,
                        const std::string& summary) {
    Conversation c = agent_target(app, caller, session_id);
    if (c.status != "active") throw HttpError(409, "会话不在进行中，无法结束");
    // Only the agent holding the conversation or an administrator may close it.
    if (c.agent_id != caller.user_id && caller.role != Role::admin)
        throw HttpError(403, "该会话由其他坐席接待，无法结束");
    // The summary needs at least one character that is not blank, and at most kMaxSummaryChars
    // UTF-8 characters.
    if (summary.find_first_not_of(" \t\r\n") == std::string::npos) throw_invalid("请填写会话小结");
    if (utf8_length(summary) > kMaxSummaryChars) throw_invalid("会话小结不能超过 500 字");
    db::Database& db = app.db;
    ConversationEvents events(app, c);
    {
        db::Transaction tx(db);
        db.execute("UPDATE conversations SET status = 'closed', closed_at = ?, summary = ?"
                   " WHERE id = ?",
                   iso_local_now(), summary, c.id);
        add_system_line(db, c, "会话已结束");
        // The event names the holding agent by nickname, or by username when the nickname is
        // empty, and it is emitted inside the closing transaction.
        emit_event(db, c.tenant_id, "session.closed",
                   {{"session_id", c.session_id},
                    {"customer_name", c.customer_name},
                    {"source", c.source},
                    {"agent", agent_nickname(db, c.agent_id.value_or(0))},
                    {"summary", summary},
                    {"closed_at", iso_local_now()}});
        events.to_visitor({{"type", "agent_ended"}});
        nlohmann::json update = {{"type", "message_update"}};
        // The holding agent gets the update, and so does the closing administrator when that is
        // someone else.
        if (c.agent_id) events.to_agents(chat_channel::agent(*c.agent_id), update);
        if (c.agent_id != caller.user_id)
            events.to_agents(chat_channel::agent(caller.user_id), update);
        tx.commit();
    }
    events.send();
}

} // namespace yanchu
