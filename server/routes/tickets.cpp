// Tickets of the company (agents and administrators): GET/POST /tickets, GET/PUT /tickets/{id}.
// Rules in tickets/rules.hpp; the workbench opens tickets for its conversation through POST.
#include "tickets/tickets.hpp"

#include "core/app.hpp"
#include "core/router.hpp"
#include "db/areas.hpp"

namespace yanchu {

namespace {

// Agents and administrators only; all four ticket routes use this set.
const Roles kTicketStaff{Role::agent, Role::admin};

Response list(Request& req) {
    // Absent query parameters are passed to the filter as empty strings.
    tickets::TicketFilter filter{.q = req.query_or("q", ""),
                                 .status = req.query_or("status", ""),
                                 .priority = req.query_or("priority", "")};
    return tickets::list_tickets(req.app.db, req.user().tenant(), filter);
}

Response create(Request& req) {
    JsonBody body = req.json();
    tickets::NewTicket t;
    // Title, customer name, phone and session id are trimmed. The content is stored exactly as
    // sent.
    t.title = trimmed(body.string_or("title", ""));
    t.content = body.string_or("content", "");
    t.customer_name = trimmed(body.string_or("customer_name", ""));
    t.customer_phone = trimmed(body.string_or("customer_phone", ""));
    // Priority falls back to normal both when the key is missing and when it is empty; for
    // example, "priority": "" gives "normal". It is not trimmed, so " " stays as it is.
    t.priority = body.string_or("priority", "normal");
    if (t.priority.empty()) t.priority = "normal";
    t.session_id = trimmed(body.string_or("session_id", ""));
    // create_ticket receives the whole caller, not just the tenant. The reply is the detail of the
    // new id, re-read under the caller's tenant.
    std::int64_t id = tickets::create_ticket(req.app.db, req.user(), t);
    return tickets::ticket_detail(req.app.db, req.user().tenant(), id);
}

Response detail(Request& req) {
    return tickets::ticket_detail(req.app.db, req.user().tenant(), req.param_id("id"));
}

Response update(Request& req) {
    JsonBody body = req.json();
    std::int64_t id = req.param_id("id");
    // status is required (the label names the field in the error), while note is optional and
    // defaults to empty. change_status gets the caller as well.
    tickets::change_status(req.app.db, req.user(), id, body.string("status", "状态"),
                           body.string_or("note", ""));
    // Replies with the ticket as stored after the change.
    return tickets::ticket_detail(req.app.db, req.user().tenant(), id);
}

void add_routes(Router& router) {
    router.add("GET", "/tickets", kTicketStaff, list);
    router.add("POST", "/tickets", kTicketStaff, create);
    router.add("GET", "/tickets/{id}", kTicketStaff, detail);
    router.add("PUT", "/tickets/{id}", kTicketStaff, update);
}

const RegisterArea tickets_routes{{.name = "tickets-routes", .order = 30, .routes = add_routes}};

} // namespace

} // namespace yanchu
