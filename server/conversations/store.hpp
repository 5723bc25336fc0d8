// Reading and writing conversations and their messages. Every lookup that starts from a
// caller names the tenant, so another tenant's conversation is simply not found.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {

namespace db {
class Database;
}

struct Conversation {
    std::int64_t id = 0;
    std::string session_id;
    std::int64_t tenant_id = 0;
    std::string client_id;
    std::string customer_name;
    std::string customer_phone;
    std::string source;
    std::string status; // ai, waiting, active, closed
    std::optional<std::int64_t> agent_id;
    bool transferred = false;
    std::string created_at;
    std::string lang;
};

struct NewConversation {
    std::int64_t tenant_id = 0;
    std::string client_id;
    std::string customer_phone;
    std::string source = "web";
    std::string source_url;
    std::string lang = "zh";
};

struct NewMessage {
    std::string sender; // customer, ai, agent, system
    std::string content;
    std::string media_type;
    std::string media_url;
    std::string file_name;
    std::int64_t file_size = 0;
    std::optional<std::int64_t> agent_id;
    std::optional<std::int64_t> knowledge_id;
    // The sending page's own id for the message (visitor page, workbench); empty otherwise.
    std::string client_msg_id;
};

// A message as it was stored: `duplicate` when a message with the same client_msg_id was
// already stored in the conversation, and then `id` and `created_at` are the earlier one's.
struct StoredMessage {
    std::int64_t id = 0;
    std::string created_at;
    bool duplicate = false;
};

inline constexpr std::size_t kMaxClientMsgIdChars = 64;

std::optional<Conversation> find_conversation(db::Database& db, const std::string& session_id);
std::optional<Conversation> find_conversation(db::Database& db, const std::string& session_id,
                                              std::int64_t tenant_id);

Conversation create_conversation(db::Database& db, const NewConversation& fields);

// Stores the message and moves the conversation's last_message_at. Customer messages start
// unread; everything else is stored as read. A client_msg_id the conversation already holds
// stores nothing and answers the earlier message.
StoredMessage add_message(db::Database& db, const Conversation& c, const NewMessage& m);

// The wire record of a chat message: id, client_msg_id, sender, content, media fields,
// created_at.
nlohmann::json message_json(const NewMessage& m, const StoredMessage& stored);

// The tenant's next sequence number. Call inside the transaction of the change it numbers.
std::int64_t next_sequence(db::Database& db, std::int64_t tenant_id);
// The last sequence number the tenant gave out (0 before the first).
std::int64_t current_sequence(db::Database& db, std::int64_t tenant_id);
// Marks the conversation's record as changed at `seq`, for the workbench's poll.
void mark_changed(db::Database& db, std::int64_t conversation_id, std::int64_t seq);

// The conversation record the workbench lists: session_id, customer_name, customer_phone,
// source, status, unread, last_message, wait_seconds, transferred, created_at (+ agent fields).
nlohmann::json conversation_record(db::Database& db, const Conversation& c);

// The records an agent's list shows: the tenant's queue, and the conversations the agent holds
// or held (an administrator sees every agent's). Closed ones: the newest kClosedListLimit.
inline constexpr int kClosedListLimit = 100;
nlohmann::json agent_conversation_list(db::Database& db, std::int64_t tenant_id,
                                       std::optional<std::int64_t> only_agent);

// What changed after `since` (a sequence number): `items`, the changed records the caller
// sees, and `removed`, the ids of changed conversations the caller no longer sees (taken by
// another agent). Costs what changed, not what the tenant holds.
struct ListChanges {
    nlohmann::json items = nlohmann::json::array();
    nlohmann::json removed = nlohmann::json::array();
};
ListChanges agent_conversation_changes(db::Database& db, std::int64_t tenant_id,
                                       std::optional<std::int64_t> only_agent, std::int64_t since);

// A page of a conversation's messages, oldest first: the newest `limit` before the message id
// `before` (none: the newest), or every message after `after`. `more` tells whether older
// messages remain before the page.
struct MessagePage {
    std::optional<std::int64_t> before;
    std::optional<std::int64_t> after;
    std::optional<int> limit;
};
nlohmann::json conversation_messages(db::Database& db, std::int64_t conversation_id,
                                     const MessagePage& page = {}, bool* more = nullptr);
void mark_customer_messages_read(db::Database& db, std::int64_t conversation_id);

} // namespace yanchu
