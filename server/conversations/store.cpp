/*
 * Reads and writes conversations and messages and builds the list records the agent workbench
 * shows. Conversations are read through one column list into Conversation; list records come from
 * the single query kRecordSelect, whose column positions read_record and wait_seconds index by
 * number, so all three must change together. add_message, next_sequence and mark_changed are the
 * writes the live event code combines inside a change's transaction; the list, change and
 * message-page functions answer what the workbench asks for.
 */
#include "conversations/store.hpp"

#include "core/clock.hpp"
#include "core/events.hpp"
#include "core/operations.hpp"
#include "core/random_id.hpp"
#include "db/database.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace yanchu {

namespace {

// The column order is the index order read_conversation reads; a new column must be added at the
// matching position in both.
constexpr const char* kConversationColumns =
    "id, session_id, tenant_id, client_id, customer_name, customer_phone, source, status,"
    " agent_id, transferred, created_at, lang";

Conversation read_conversation(db::Statement& st) {
    Conversation c;
    c.id = st.int64(0);
    c.session_id = st.text(1);
    c.tenant_id = st.int64(2);
    c.client_id = st.text(3);
    c.customer_name = st.text(4);
    c.customer_phone = st.text(5);
    c.source = st.text(6);
    c.status = st.text(7);
    c.agent_id = st.optional_int64(8);
    c.transferred = st.int64(9) != 0;
    c.created_at = st.text(10);
    c.lang = st.text(11);
    return c;
}

// The list record, computed in SQL so a list of a thousand conversations is one query.
// The preview skips system lines and names the kind of a media message without a caption.
constexpr const char* kRecordSelect = R"sql(
SELECT c.session_id, c.customer_name, c.customer_phone, c.source, c.status,
  (SELECT COUNT(*) FROM messages m WHERE m.conversation_id = c.id AND m.is_read = 0),
  COALESCE((SELECT CASE
      WHEN m.content <> '' THEN m.content
      WHEN m.media_type = 'image' THEN '[图片]'
      WHEN m.media_type = 'video' THEN '[视频]'
      WHEN m.media_type = 'audio' THEN '[语音]'
      WHEN m.media_type = 'link' THEN '[链接]'
      WHEN m.media_type = 'file' THEN '[文件] ' || m.file_name
      ELSE '' END
    FROM messages m WHERE m.conversation_id = c.id AND m.sender <> 'system'
    ORDER BY m.id DESC LIMIT 1), ''),
  c.accepted_at,
  c.transferred, c.created_at, c.agent_id, COALESCE(u.nickname, ''), c.lang, c.summary, c.closed_at,
  c.seq, c.transferred_at, c.last_message_at
FROM conversations c LEFT JOIN users u ON u.id = c.agent_id
)sql";

// How long the customer waited for a person: until now while queued, else until an agent
// took the conversation. Reckoned on the service's clock, like every other time it writes.
std::int64_t wait_seconds(const std::string& status, db::Statement& st) {
    // Column 16 is transferred_at and 7 accepted_at; a conversation never queued has waited 0.
    // Example: queued 08:30:00 and accepted 08:32:30 gives 150 seconds, while a waiting one counts
    // to the current time. An unparseable time gives 0, and the max turns a negative difference
    // into 0.
    if (st.is_null(16)) return 0;
    auto from = parse_iso_local(st.text(16));
    std::optional<std::time_t> to;
    if (status == "waiting")
        to = now_unix();
    else if (!st.is_null(7))
        to = parse_iso_local(st.text(7));
    if (!from || !to) return 0;
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(*to - *from));
}

// Column 7 (accepted_at) only feeds wait_seconds and does not appear in the record itself.
nlohmann::json read_record(db::Statement& st) {
    std::string status = st.text(4);
    std::int64_t waited = wait_seconds(status, st);
    return {
        {"session_id", st.text(0)},
        {"customer_name", st.text(1)},
        {"customer_phone", st.text(2)},
        {"source", st.text(3)},
        {"status", std::move(status)},
        {"unread", st.int64(5)},
        {"last_message", st.text(6)},
        {"wait_seconds", waited},
        {"transferred", st.int64(8) != 0},
        {"created_at", st.text(9)},
        {"agent_id", st.is_null(10) ? nlohmann::json(nullptr) : nlohmann::json(st.int64(10))},
        {"agent_name", st.text(11)},
        {"lang", st.text(12)},
        {"summary", st.text(13)},
        {"closed_at", st.is_null(14) ? nlohmann::json(nullptr) : nlohmann::json(st.text(14))},
        {"seq", st.int64(15)},
        {"transferred_at", st.is_null(16) ? nlohmann::json(nullptr) : nlohmann::json(st.text(16))},
        {"last_message_at", st.is_null(17) ? nlohmann::json(nullptr) : nlohmann::json(st.text(17))},
    };
}

void append_records(db::Statement& st, nlohmann::json& list) {
    while (st.step())
        list.push_back(read_record(st));
}

} // namespace

// Matches session_id alone, across every tenant; code acting for one tenant uses the overload
// below.
std::optional<Conversation> find_conversation(db::Database& db, const std::string& session_id) {
    auto st = db.query(std::string("SELECT ") + kConversationColumns +
                           " FROM conversations WHERE session_id = ?",
                       session_id);
    if (!st.step()) return std::nullopt;
    return read_conversation(st);
}

std::optional<Conversation> find_conversation(db::Database& db, const std::string& session_id,
                                              std::int64_t tenant_id) {
    auto c = find_conversation(db, session_id);
    // Another tenant's conversation answers the same as a missing one, so callers cannot tell the
    // two apart.
    if (!c || c->tenant_id != tenant_id) return std::nullopt;
    return c;
}

Conversation create_conversation(db::Database& db, const NewConversation& f) {
    // The insert, the name update and the session.created event call share this transaction and
    // commit together at the end.
    db::Transaction tx(db);
    std::string now = iso_local_now();
    // The id alone opens the visitor socket, so it must be unguessable.
    db.execute("INSERT INTO conversations(session_id, tenant_id, client_id, customer_phone, source,"
               " source_url, lang, created_at, last_message_at) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
               random_hex_id(), f.tenant_id, f.client_id, f.customer_phone, f.source, f.source_url,
               f.lang, now, now);
    std::int64_t id = db.last_insert_id();
    // A short, readable name for the agent's list; the row id keeps it distinct per tenant.
    char name[32];
    // The last four digits of the row id, zero padded: id 7 gives 访客0007 and id 123456 gives
    // 访客3456.
    std::snprintf(name, sizeof name, "访客%04lld", static_cast<long long>(id % 10000));
    db.execute("UPDATE conversations SET customer_name = ? WHERE id = ?", std::string(name), id);
    // Read back so created_at and the table defaults come back as stored.
    auto st = db.query(
        std::string("SELECT ") + kConversationColumns + " FROM conversations WHERE id = ?", id);
    st.step();
    Conversation c = read_conversation(st);
    emit_event(db, c.tenant_id, "session.created",
               {{"session_id", c.session_id},
                {"customer_name", c.customer_name},
                {"source", c.source},
                {"created_at", c.created_at}});
    tx.commit();
    return c;
}

StoredMessage add_message(db::Database& db, const Conversation& c, const NewMessage& m) {
    std::string now = iso_local_now();
    // A retried send carries the id of its first attempt; the unique index keeps one copy.
    // RETURNING answers the new key in the same round trip (PostgreSQL would need another).
    std::optional<std::int64_t> added;
    {
        // is_read is false only for customer messages, which makes those the only ones an unread
        // count can include.
        auto st = db.query(
            "INSERT INTO messages(conversation_id, tenant_id, sender, agent_id, content,"
            " media_type, media_url, file_name, file_size, knowledge_id, is_read, created_at,"
            " client_msg_id)"
            " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING RETURNING id",
            c.id, c.tenant_id, m.sender, m.agent_id, m.content, m.media_type, m.media_url,
            m.file_name, m.file_size, m.knowledge_id, m.sender != "customer", now, m.client_msg_id);
        // A row comes back only when the insert happened; on a conflict with an earlier
        // client_msg_id nothing is returned and added stays empty.
        if (st.step()) added = st.int64(0);
        st.run(); // SQLite finishes the statement on the step after the row
    }
    // Only a skipped insert gets here: the earlier row's id and time are answered with the third
    // field true, and last_message_at and the stored count are left alone. An empty client_msg_id
    // is outside the partial unique index, so such messages always insert.
    if (!added) {
        auto st = db.query("SELECT id, created_at FROM messages"
                           " WHERE conversation_id = ? AND client_msg_id = ?",
                           c.id, m.client_msg_id);
        if (!st.step()) throw db::Error(0, "message neither stored nor found");
        return {st.int64(0), st.text(1), true};
    }
    StoredMessage stored{*added, now, false};
    operations::count_messages_stored(1);
    // last_message_at orders the active lists and takes the same time as the message's created_at.
    db.execute("UPDATE conversations SET last_message_at = ? WHERE id = ?", now, c.id);
    return stored;
}

// Builds the wire form from what the caller sent plus the stored id and time, without reading the
// row back.
nlohmann::json message_json(const NewMessage& m, const StoredMessage& stored) {
    return {{"id", stored.id},
            {"client_msg_id", m.client_msg_id},
            {"sender", m.sender},
            {"content", m.content},
            {"media_type", m.media_type},
            {"media_url", m.media_url},
            {"file_name", m.file_name},
            {"file_size", m.file_size},
            {"created_at", stored.created_at}};
}

// An upsert: a tenant's first call inserts 1, each later call adds 1, and RETURNING answers the
// new value, so a tenant's numbers run 1, 2, 3 in call order.
std::int64_t next_sequence(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query(
        "INSERT INTO conversation_sequences(tenant_id, seq) VALUES(?, 1)"
        " ON CONFLICT(tenant_id) DO UPDATE SET seq = conversation_sequences.seq + 1 RETURNING seq",
        tenant_id);
    if (!st.step()) throw db::Error(0, "sequence not advanced");
    return st.int64(0);
}

// Answers the last number given out without advancing it; 0 for a tenant that has none yet.
std::int64_t current_sequence(db::Database& db, std::int64_t tenant_id) {
    auto st = db.query("SELECT seq FROM conversation_sequences WHERE tenant_id = ?", tenant_id);
    return st.step() ? st.int64(0) : 0;
}

// The stamped number is what agent_conversation_changes compares against the poll's cursor.
void mark_changed(db::Database& db, std::int64_t conversation_id, std::int64_t seq) {
    db.execute("UPDATE conversations SET seq = ? WHERE id = ?", seq, conversation_id);
}

nlohmann::json conversation_record(db::Database& db, const Conversation& c) {
    auto st = db.query(std::string(kRecordSelect) + " WHERE c.id = ?", c.id);
    // null when the row no longer exists; to_agents then sends null as the record.
    if (!st.step()) return nullptr;
    return read_record(st);
}

nlohmann::json agent_conversation_list(db::Database& db, std::int64_t tenant_id,
                                       std::optional<std::int64_t> only_agent) {
    // The list is three runs appended in turn: every waiting conversation of the tenant, then the
    // active ones, then at most kClosedListLimit closed ones.
    nlohmann::json list = nlohmann::json::array();
    // Queue: longest wait first. In progress: newest message first. Ended: newest first, read
    // backwards along the (…, status, closed_at) index so only the shown rows are visited.
    auto waiting =
        db.query(std::string(kRecordSelect) + " WHERE c.tenant_id = ? AND c.status = 'waiting'"
                                              " ORDER BY c.transferred_at, c.id",
                 tenant_id);
    append_records(waiting, list);
    // With only_agent set, the queue is still the whole tenant's, but active and closed
    // conversations are limited to that agent's.
    if (only_agent) {
        auto active =
            db.query(std::string(kRecordSelect) +
                         " WHERE c.agent_id = ? AND c.status = 'active'"
                         " AND c.tenant_id = ? ORDER BY c.last_message_at DESC, c.id DESC",
                     *only_agent, tenant_id);
        append_records(active, list);
        auto closed =
            db.query(std::string(kRecordSelect) +
                         " WHERE c.agent_id = ? AND c.status = 'closed'"
                         " AND c.tenant_id = ? ORDER BY c.closed_at DESC, c.id DESC LIMIT ?",
                     *only_agent, tenant_id, kClosedListLimit);
        append_records(closed, list);
    } else {
        auto active =
            db.query(std::string(kRecordSelect) + " WHERE c.tenant_id = ? AND c.status = 'active'"
                                                  " ORDER BY c.last_message_at DESC, c.id DESC",
                     tenant_id);
        append_records(active, list);
        auto closed =
            db.query(std::string(kRecordSelect) + " WHERE c.tenant_id = ? AND c.status = 'closed'"
                                                  " ORDER BY c.closed_at DESC, c.id DESC LIMIT ?",
                     tenant_id, kClosedListLimit);
        append_records(closed, list);
    }
    return list;
}

ListChanges agent_conversation_changes(db::Database& db, std::int64_t tenant_id,
                                       std::optional<std::int64_t> only_agent, std::int64_t since) {
    // Conversations the bot still holds (status ai) are left out. For an agent-restricted view, a
    // changed conversation that is neither waiting nor that agent's goes to removed by session_id,
    // so the workbench drops it; without only_agent every change is an item. Example: with
    // only_agent 7, a conversation agent 9 accepted at seq 42 comes back in removed.
    ListChanges out;
    auto st = db.query(std::string(kRecordSelect) +
                           " WHERE c.tenant_id = ? AND c.seq > ? AND c.status <> 'ai'"
                           " ORDER BY c.seq",
                       tenant_id, since);
    while (st.step()) {
        nlohmann::json record = read_record(st);
        bool seen = record["status"] == "waiting" || !only_agent ||
                    (record["agent_id"].is_number() && record["agent_id"] == *only_agent);
        if (seen)
            out.items.push_back(std::move(record));
        else
            out.removed.push_back(record["session_id"]);
    }
    return out;
}

nlohmann::json conversation_messages(db::Database& db, std::int64_t conversation_id,
                                     const MessagePage& page, bool* more) {
    constexpr const char* kColumns = "SELECT id, sender, content, media_type, media_url, file_name,"
                                     " file_size, created_at, client_msg_id FROM messages";
    auto read = [](db::Statement& st) {
        return nlohmann::json{
            {"id", st.int64(0)},        {"sender", st.text(1)},     {"content", st.text(2)},
            {"media_type", st.text(3)}, {"media_url", st.text(4)},  {"file_name", st.text(5)},
            {"file_size", st.int64(6)}, {"created_at", st.text(7)}, {"client_msg_id", st.text(8)}};
    };
    nlohmann::json out = nlohmann::json::array();
    if (more) *more = false;
    // Three modes in this precedence: after set answers every newer message oldest first and
    // ignores limit; no limit answers the whole history; otherwise the newest limit messages with
    // ids below before, or below all when before is unset. Only the last mode can set more.
    if (page.after) {
        auto st =
            db.query(std::string(kColumns) + " WHERE conversation_id = ? AND id > ? ORDER BY id",
                     conversation_id, *page.after);
        while (st.step())
            out.push_back(read(st));
        return out;
    }
    if (!page.limit) {
        auto st = db.query(std::string(kColumns) + " WHERE conversation_id = ? ORDER BY id",
                           conversation_id);
        while (st.step())
            out.push_back(read(st));
        return out;
    }
    // The newest page, read backwards along the index; one row more tells whether older remain.
    auto st = db.query(std::string(kColumns) +
                           " WHERE conversation_id = ? AND id < ? ORDER BY id DESC LIMIT ?",
                       conversation_id, page.before.value_or(INT64_MAX), *page.limit + 1);
    std::vector<nlohmann::json> newest_first;
    while (st.step())
        newest_first.push_back(read(st));
    // One row beyond the limit was fetched: with limit 20 and 21 rows found, the 21st (the oldest)
    // is dropped and more becomes true; the rest is then reversed to oldest first.
    if (static_cast<int>(newest_first.size()) > *page.limit) {
        newest_first.pop_back();
        if (more) *more = true;
    }
    for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it)
        out.push_back(std::move(*it));
    return out;
}

// Customer messages are the only ones ever stored unread, so this clears the conversation's unread
// count.
void mark_customer_messages_read(db::Database& db, std::int64_t conversation_id) {
    db.execute("UPDATE messages SET is_read = 1 WHERE conversation_id = ? AND is_read = 0",
               conversation_id);
}

} // namespace yanchu
