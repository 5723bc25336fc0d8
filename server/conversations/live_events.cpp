/*
 * Collects the frames of one conversation change and relays them together when send() is called
 * after the change's transaction commits. Each visitor frame draws its own tenant sequence number
 * and is also written to visitor_events for replay. Agent frames share one number per object,
 * drawn on the first agent frame, which also stamps the conversation's seq and captures its list
 * record.
 */
#include "conversations/live_events.hpp"

#include "conversations/channels.hpp"
#include "core/app.hpp"
#include "core/live_relay.hpp"
#include "db/database.hpp"

namespace yanchu {

// Both members are references, so the App and the Conversation must outlive this object until
// send() has run.
ConversationEvents::ConversationEvents(App& app, const Conversation& conversation)
    : app_(app), conversation_(conversation) {}

// Each call draws a new number, so two visitor frames of one change get distinct, rising seq
// values; the stored copy already carries seq, so a replay matches what the socket received.
void ConversationEvents::to_visitor(nlohmann::json frame) {
    db::Database& db = app_.db;
    std::int64_t seq = next_sequence(db, conversation_.tenant_id);
    frame["seq"] = seq;
    db.execute("INSERT INTO visitor_events(conversation_id, seq, frame) VALUES(?, ?, ?)",
               conversation_.id, seq, frame.dump());
    queued_.emplace_back(chat_channel::visitor(conversation_.session_id), std::move(frame));
}

void ConversationEvents::reply_to_visitor(nlohmann::json frame) {
    queued_.emplace_back(chat_channel::visitor(conversation_.session_id), std::move(frame));
}

// 0 means not drawn yet; next_sequence answers 1 or more, so only the first agent frame draws and
// marks, and every later one reuses that number and record.
std::int64_t ConversationEvents::agent_seq() {
    if (agent_seq_ == 0) {
        agent_seq_ = next_sequence(app_.db, conversation_.tenant_id);
        mark_changed(app_.db, conversation_.id, agent_seq_);
        // Read after the change's writes, so the record is what the change left.
        record_ = conversation_record(app_.db, conversation_);
    }
    return agent_seq_;
}

void ConversationEvents::to_agents(const std::string& channel, nlohmann::json frame) {
    frame["seq"] = agent_seq();
    frame["session_id"] = conversation_.session_id;
    frame["conversation"] = record_;
    queued_.emplace_back(channel, std::move(frame));
}

void ConversationEvents::send() {
    relay(app_, queued_);
    queued_.clear();
}

nlohmann::json visitor_events_after(db::Database& db, std::int64_t conversation_id,
                                    std::int64_t after, int limit) {
    nlohmann::json out = nlohmann::json::array();
    auto st = db.query("SELECT frame FROM visitor_events WHERE conversation_id = ? AND seq > ?"
                       " ORDER BY seq LIMIT ?",
                       conversation_id, after, limit);
    while (st.step()) {
        auto frame = nlohmann::json::parse(st.text(0), nullptr, false);
        if (frame.is_object()) out.push_back(std::move(frame));
    }
    return out;
}

std::int64_t last_visitor_seq(db::Database& db, std::int64_t conversation_id) {
    auto st =
        db.query("SELECT MAX(seq) FROM visitor_events WHERE conversation_id = ?", conversation_id);
    return st.step() && !st.is_null(0) ? st.int64(0) : 0;
}

} // namespace yanchu
