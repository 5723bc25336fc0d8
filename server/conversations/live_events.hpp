// The frames one change to a conversation sends, numbered with the tenant's sequence and sent
// only once the change is stored:
//
//   ConversationEvents events(app, conversation);   // inside the change's transaction
//   events.to_visitor({{"type", "agent_joined"}, {"agent", name}});
//   events.to_agents(chat_channel::tenant_agents(tenant), {{"type", "session_taken"}});
//   tx.commit();
//   events.send();
//
// Sequence contract: every frame to a visitor and every frame to agents carries `seq`, a
// number that grows per tenant with every change. A visitor frame is kept under its number so
// that a chat page that lost its socket asks GET /chat/events?session_id=…&after=<last seq>
// and receives exactly the frames it missed, in order. An agent frame carries the changed
// conversation's list record (`conversation`, whose `seq` is the same number), so the workbench
// applies it in place and ignores any frame or record not newer than what it holds; the
// workbench's poll GET /agent/sessions?since=<last seq> answers the records changed since.
#pragma once

#include "conversations/store.hpp"
#include "core/live_relay.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace yanchu {

struct App;

class ConversationEvents {
  public:
    ConversationEvents(App& app, const Conversation& conversation);

    // Numbers the frame, keeps it for the visitor's replay and queues it for the visitor.
    void to_visitor(nlohmann::json frame);
    // A visitor frame that is an answer to the socket's own request, not a change: sent as it
    // is, neither numbered nor kept.
    void reply_to_visitor(nlohmann::json frame);
    // Numbers the frame (one number per change, shared by every agent frame of it), adds the
    // conversation's list record and queues it for the channel.
    void to_agents(const std::string& channel, nlohmann::json frame);

    // Sends what was queued; call after the transaction committed.
    void send();

  private:
    std::int64_t agent_seq();
    App& app_;
    const Conversation& conversation_;
    std::int64_t agent_seq_ = 0;
    nlohmann::json record_;
    ChannelFrames queued_;
};

// The frames a visitor missed: those after `after`, oldest first, at most `limit`.
nlohmann::json visitor_events_after(db::Database& db, std::int64_t conversation_id,
                                    std::int64_t after, int limit);
// The number of the newest frame kept for the conversation's visitor (0 when none).
std::int64_t last_visitor_seq(db::Database& db, std::int64_t conversation_id);

} // namespace yanchu
