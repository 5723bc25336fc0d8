// The bot that answers a visitor before (and instead of) a human. Everything the conversation
// engine asks of it goes through this one interface, so flows, intents and transfer rules can
// be added as further steps without touching the engine or the sockets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace yanchu {

namespace db {
class Database;
}

struct BotTurn {
    std::int64_t tenant_id = 0;
    std::int64_t conversation_id = 0;
    std::string lang; // zh or en
    std::string text; // the visitor's message
};

struct BotReply {
    enum class Action {
        answer,   // `text` answers from knowledge entry `knowledge_id`
        fallback, // nothing matched: `text` is the fallback answer; the question was recorded
        transfer, // hand the conversation to a human, for `transfer_trigger`
    };
    Action action = Action::fallback;
    std::string text;
    std::optional<std::int64_t> knowledge_id;
    std::string transfer_trigger; // explicit_request, manual, ...
};

class Bot {
  public:
    virtual ~Bot() = default;
    // Decides the reply to one visitor message and records what the decision implies for the
    // bot's own bookkeeping (entry hit counts, unanswered questions).
    virtual BotReply respond(db::Database& db, const BotTurn& turn) = 0;
};

// The service's bot: a visitor asking for a human, or a tenant whose AI answering is switched
// off, is transferred; otherwise the tenant's active knowledge answers (see matcher.hpp), else
// the settings' fallback answer is sent and the question recorded as a miss.
Bot& service_bot();

} // namespace yanchu
