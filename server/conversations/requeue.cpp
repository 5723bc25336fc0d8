/*
 * Returns an agent's active conversations to the queue in two steps. requeue_held_conversations
 * changes the rows and adds a system line inside the caller's transaction and answers the updated
 * conversations; announce_requeued relays the visitor and tenant-agent frames once that
 * transaction has committed.
 */
#include "conversations/requeue.hpp"

#include "conversations/channels.hpp"
#include "core/app.hpp"
#include "core/clock.hpp"
#include "core/live_relay.hpp"
#include "db/database.hpp"

namespace yanchu {

std::vector<Conversation> requeue_held_conversations(db::Database& db, std::int64_t agent_id,
                                                     const std::string& line) {
    // Ids are collected and the statement closed first, so the loop never writes conversations
    // while a read of that table is still open.
    std::vector<std::string> ids;
    {
        auto st = db.query(
            "SELECT session_id FROM conversations WHERE agent_id = ? AND status = 'active'",
            agent_id);
        while (st.step())
            ids.push_back(st.text(0));
    }
    std::vector<Conversation> out;
    const std::string now = iso_local_now();
    for (const std::string& id : ids) {
        auto c = find_conversation(db, id);
        if (!c) continue;
        // The wait starts again: the queue orders by how long a visitor has waited for a human.
        db.execute("UPDATE conversations SET status = 'waiting', agent_id = NULL,"
                   " accepted_at = NULL, transferred_at = ? WHERE id = ?",
                   now, c->id);
        NewMessage m;
        m.sender = "system";
        m.content = line;
        add_message(db, *c, m);
        // The copy is brought in line with the updated row, so the answered conversation carries
        // status waiting and no agent.
        c->status = "waiting";
        c->agent_id.reset();
        out.push_back(*c);
    }
    return out;
}

void announce_requeued(App& app, const std::vector<Conversation>& conversations) {
    ChannelFrames frames;
    for (const Conversation& c : conversations) {
        frames.emplace_back(chat_channel::visitor(c.session_id),
                            nlohmann::json{{"type", "transfer_result"}, {"status", "waiting"}});
        frames.emplace_back(chat_channel::tenant_agents(c.tenant_id),
                            nlohmann::json{{"type", "new_session"},
                                           {"session_id", c.session_id},
                                           {"customer_name", c.customer_name}});
    }
    relay(app, frames);
}

} // namespace yanchu
