// The events outbox. A change that others must hear about writes its event with emit_event()
// inside the same transaction as the change, so a crash between the change and its notice
// loses nothing. Codes: session.created, session.closed, transfer.created, ticket.created,
// ticket.updated (and `test` for a test push).
//
// Consumers register from their own file and receive every event once, in order, from a cursor
// kept in the database; a consumer that throws sees the same event again later (at-least-once).
//
//   const yanchu::RegisterEventConsumer hooks{"webhooks", deliver_to_webhooks};
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace yanchu {

struct App;
namespace db {
class Database;
}

struct Event {
    std::int64_t seq = 0; // position in the outbox
    std::string id;       // unique, random: what receivers deduplicate on
    std::int64_t tenant_id = 0;
    std::string code;
    std::string created_at; // service local time, YYYY-MM-DDTHH:MM:SS
    nlohmann::json data;
};

// Call inside the transaction of the change. Answers the event id.
std::string emit_event(db::Database& db, std::int64_t tenant_id, const std::string& code,
                       const nlohmann::json& data);

using EventConsumer = std::function<void(App&, const Event&)>;

struct RegisterEventConsumer {
    RegisterEventConsumer(std::string name, EventConsumer consumer);
};

// Hands new events to every consumer; the service calls it after writes and on a timer.
void dispatch_events(App& app);

// Start-up: a consumer new to this database starts at the newest event; from then on events
// are dispatched soon after each emit (once the emitting request is over) and every 2 s.
void start_event_dispatch(App& app);
// Shutting down: the consumers this instance holds on a shared database go to another instance
// at once rather than when their lease lapses.
void release_event_consumers(App& app);

} // namespace yanchu
