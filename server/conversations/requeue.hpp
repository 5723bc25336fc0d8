// When an agent stops working (its account disabled, its password reset), the conversations it
// holds go back to the company's queue so that another agent can take them.
#pragma once

#include "conversations/store.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace yanchu {

struct App;

// Inside the caller's transaction: every active conversation of the agent becomes waiting
// again, with `line` as a system message. Answers them, for announce_requeued() after commit.
std::vector<Conversation> requeue_held_conversations(db::Database& db, std::int64_t agent_id,
                                                     const std::string& line);

// After commit: tells each visitor that the conversation is queued and the company's agents
// that it waits for them.
void announce_requeued(App& app, const std::vector<Conversation>& conversations);

} // namespace yanchu
