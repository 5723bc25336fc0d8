// Tickets of a company: creating (with a handler assigned and a deadline set), listing,
// reading with history, and moving between statuses. Every change writes its history entry
// and its event (ticket.created, ticket.updated) in the same transaction. Rules in rules.hpp.
#pragma once

#include "core/roles.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace yanchu {

struct App;
namespace db {
class Database;
}

namespace tickets {

inline constexpr int kListLimit = 500;

struct NewTicket {
    std::string title;
    std::string content;
    std::string customer_name;
    std::string customer_phone;
    std::string priority = "normal";
    std::string session_id;
};

struct TicketFilter {
    std::string q; // part of the title, description, customer name or phone, or conversation id
    std::string status;
    std::string priority;
};

// Refuses bad fields with 422 naming the field.
void check_new_ticket(db::Database& db, std::int64_t tenant_id, const NewTicket& ticket);
std::int64_t create_ticket(db::Database& db, const Caller& caller, const NewTicket& ticket);

// The newest kListLimit tickets that match, newest first.
nlohmann::json list_tickets(db::Database& db, std::int64_t tenant_id, const TicketFilter& filter);
// The record with `logs`; 404 for another company's ticket.
nlohmann::json ticket_detail(db::Database& db, std::int64_t tenant_id, std::int64_t id);

// 409 naming both statuses when the table refuses the change.
void change_status(db::Database& db, const Caller& caller, std::int64_t id,
                   const std::string& status, const std::string& note);

// The agent with the fewest pending tickets (ties by id); nothing when no agent is enabled.
std::optional<std::int64_t> pick_assignee(db::Database& db, std::int64_t tenant_id);

// Marks every pending ticket past its deadline that has not been announced yet: one history
// entry and one ticket.updated each. Answers how many.
int mark_overdue(db::Database& db);

} // namespace tickets
} // namespace yanchu
