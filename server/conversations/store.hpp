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
};

std::optional<Conversation> find_conversation(db::Database& db, const std::string& session_id);
std::optional<Conversation> find_conversation(db::Database& db, const std::string& session_id,
                                              std::int64_t tenant_id);

Conversation create_conversation(db::Database& db, const NewConversation& fields);

// Stores the message and moves the conversation's last_message_at. Customer messages start
// unread; everything else is stored as read.
void add_message(db::Database& db, const Conversation& c, const NewMessage& m);

// The wire record of a chat message (sender, content, media fields, created_at).
nlohmann::json message_json(const NewMessage& m);

// The conversation record the workbench lists: session_id, customer_name, customer_phone,
// source, status, unread, last_message, wait_seconds, transferred, created_at (+ agent fields).
nlohmann::json conversation_record(db::Database& db, const Conversation& c);

// The records an agent's list shows: the tenant's queue, and the conversations the agent holds
// or held (an administrator sees every agent's). Closed ones: the newest kClosedListLimit.
inline constexpr int kClosedListLimit = 100;
nlohmann::json agent_conversation_list(db::Database& db, std::int64_t tenant_id,
                                       std::optional<std::int64_t> only_agent);

// Oldest first.
nlohmann::json conversation_messages(db::Database& db, std::int64_t conversation_id);
void mark_customer_messages_read(db::Database& db, std::int64_t conversation_id);

} // namespace yanchu
