// What happens in a conversation, whichever way it is triggered: a visitor's socket frame or
// an agent's request. Each operation re-reads the conversation, changes it, stores the
// message lines and fans the events out:
//
//   to the visitor (chat:<session_id>):   message, typing, transfer_result, agent_joined,
//                                         agent_ended, rate_ok, error
//   to the tenant's agents:               new_session (queued), new_message (queued
//                                         conversation), session_taken
//   to the agent holding it:              new_message (its conversation), message_update
//
// Each change is one transaction; its frames go out after the commit, numbered as
// conversations/live_events.hpp tells.
//
// Agent operations refuse with HttpError; another tenant's conversation is "not found".
#pragma once

#include "conversations/store.hpp"
#include "core/roles.hpp"
#include "core/text.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace yanchu {

struct App;
namespace db {
class Database;
}

inline constexpr std::size_t kMaxMessageChars = 5000;
inline constexpr std::size_t kMaxRatingNoteChars = 120;
inline constexpr std::size_t kMaxSummaryChars = 600;

// Visitor side. Problems with a frame are answered on the socket as {type: error, detail}.
void visitor_message(App& app, const std::string& session_id, const NewMessage& message);

// Messages read from visitor sockets in one turn of the main loop are stored in one
// transaction (one commit for all of them), each acknowledged and fanned out only after that
// commit; a message that could not be stored is answered with an error naming its
// client_msg_id. queue_visitor_message() adds one to the batch; the batch is stored at the
// next turn, or at once when it is full or flush_visitor_messages() is called (before any
// other frame of a visitor, so a conversation's events stay in the order they were sent).
struct QueuedVisitorMessage {
    std::string session_id;
    NewMessage message;
};
inline constexpr std::size_t kMaxVisitorBatch = 256;
void queue_visitor_message(App& app, const std::string& session_id, const NewMessage& message);
void flush_visitor_messages();
// Stores a batch as described above; messages to a conversation the bot holds are answered
// one by one after it.
void visitor_messages(App& app, const std::vector<QueuedVisitorMessage>& batch);
void visitor_transfer(App& app, const std::string& session_id);
void visitor_rate(App& app, const std::string& session_id, std::int64_t stars,
                  const std::string& note);

// What the pipeline's stages do to a conversation the bot holds: answer as the bot (from a
// knowledge entry when `knowledge_id` is set), or hand it to the human queue for `trigger`
// (explicit_request, manual, negative_emotion, emergency_safety, flow; `reason` says why in
// the words of the rule or flow that decided, or a transfer rule's JSON detail record; every
// hand-over passes the hand-over hook below). Handing over a conversation that is already
// queued or held only tells the visitor its status.
void send_bot_message(App& app, const Conversation& c, const std::string& text,
                      std::optional<std::int64_t> knowledge_id = std::nullopt);
void hand_to_human(App& app, const Conversation& c, const std::string& trigger,
                   const std::string& reason);

// What other areas add to the engine's operations, each registered once from its own file, so
// the engine includes none of them:
//   hand-over     runs in the transaction of every hand-over, whatever caused it, and answers
//                 the reason in words for people (transfer/transfer_log.hpp logs it there);
//                 without one, the reason as it is
//   agent joined  runs after an agent accepted a conversation, outside its transaction (the SMS
//                 area texts a visitor with a bound phone); it must not throw
using HandOverHook = std::function<std::string(
    db::Database&, const Conversation&, const std::string& trigger, const std::string& reason)>;
struct RegisterHandOverHook {
    explicit RegisterHandOverHook(HandOverHook hook);
};
using AgentJoinedHook =
    std::function<void(db::Database&, const Conversation&, const std::string& agent_name)>;
struct RegisterAgentJoinedHook {
    explicit RegisterAgentJoinedHook(AgentJoinedHook hook);
};

// Agent side.
nlohmann::json accept_conversation(App& app, const Caller& caller, const std::string& session_id);
// Answers the stored message (id, client_msg_id, ...). A client_msg_id the conversation holds
// already stores nothing new and answers the earlier message.
nlohmann::json agent_message(App& app, const Caller& caller, const std::string& session_id,
                             NewMessage message);
void close_conversation(App& app, const Caller& caller, const std::string& session_id,
                        const std::string& summary);

// Checks the media fields of a message from outside: a known type, an http(s) or
// same-service address. Answers the refusal text, or empty when the message is fine.
std::string media_problem(const NewMessage& m);

} // namespace yanchu
