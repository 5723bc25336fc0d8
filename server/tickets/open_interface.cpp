// The open interfaces over tickets: another system of the company reads one ticket with its
// history, or searches its tickets.
#include "core/app.hpp"
#include "core/json_body.hpp"
#include "openplatform/interfaces.hpp"
#include "tickets/tickets.hpp"

namespace yanchu {

namespace {

// The record shape shared by both responses. Its two enums list the same values as the CHECK
// constraints of the tickets table, so a new status or priority has to be added in both places.
const nlohmann::json kTicketSchema = {
    {"type", "object"},
    {"properties",
     {{"id", {{"type", "integer"}}},
      {"title", {{"type", "string"}}},
      {"content", {{"type", "string"}}},
      {"customer_name", {{"type", "string"}}},
      {"customer_phone", {{"type", "string"}}},
      {"priority", {{"type", "string"}, {"enum", {"low", "normal", "high", "urgent"}}}},
      {"status", {{"type", "string"}, {"enum", {"open", "processing", "resolved", "closed"}}}},
      {"session_id", {{"type", "string"}}},
      {"assignee_name", {{"type", "string"}}},
      {"sla_due_at", {{"type", "string"}}},
      {"sla_overdue", {{"type", "boolean"}}},
      {"created_at", {{"type", "string"}}},
      {"updated_at", {{"type", "string"}}}}}};

// The lookup is scoped to the caller's tenant, so an id that belongs to another company fails in
// record_of exactly like an id that does not exist.
nlohmann::json get_ticket(OpenCall& call) {
    std::int64_t id = call.body.integer("ticket_id", "工单编号");
    return tickets::ticket_detail(call.app.db, call.tenant_id, id);
}

// A missing field falls back to "", which list_tickets treats as no filter. Only q is trimmed, so
// a keyword of spaces becomes empty and matches everything. list_tickets refuses unknown status
// and priority values.
nlohmann::json query_tickets(OpenCall& call) {
    tickets::TicketFilter f;
    f.q = trimmed(call.body.string_or("q", ""));
    f.status = call.body.string_or("status", "");
    f.priority = call.body.string_or("priority", "");
    return tickets::list_tickets(call.app.db, call.tenant_id, f);
}

// Builds the detail schema from a copy of kTicketSchema with a logs array added, matching what
// ticket_detail attaches. Because it is a copy, the schema that tickets/query uses stays without
// logs.
nlohmann::json with_logs() {
    nlohmann::json schema = kTicketSchema;
    schema["properties"]["logs"] = {{"type", "array"},
                                    {"items",
                                     {{"type", "object"},
                                      {"properties",
                                       {{"action", {{"type", "string"}}},
                                        {"operator_name", {{"type", "string"}}},
                                        {"created_at", {{"type", "string"}}},
                                        {"note", {{"type", "string"}}},
                                        {"from_status", {{"type", "string"}}},
                                        {"to_status", {{"type", "string"}}}}}}}};
    return schema;
}

const RegisterOpenInterface ticket_get{{
    .path = "tickets/get",
    .summary = "按工单编号查询工单及其流转记录",
    .description = "只能查到应用所属企业的工单；其他企业的编号与不存在的编号一样返回 404。",
    .request = {{"type", "object"},
                {"required", {"ticket_id"}},
                {"properties", {{"ticket_id", {{"type", "integer"}}}}}},
    .response = with_logs(),
    .handler = get_ticket,
}};

// The empty string in both enums stands for "no filter", as query_tickets and list_tickets treat
// it. Response items use the record schema without logs, since list_tickets reads no history.
const RegisterOpenInterface ticket_query{{
    .path = "tickets/query",
    .summary = "查询工单列表",
    .description = "按关键词（标题、描述、客户姓名或电话、会话编号）、状态与优先级筛选，最新在前，"
                   "最多 500 条。",
    .request =
        {{"type", "object"},
         {"properties",
          {{"q", {{"type", "string"}}},
           {"status",
            {{"type", "string"}, {"enum", {"", "open", "processing", "resolved", "closed"}}}},
           {"priority", {{"type", "string"}, {"enum", {"", "low", "normal", "high", "urgent"}}}}}}},
    .response = {{"type", "object"},
                 {"properties",
                  {{"items", {{"type", "array"}, {"items", kTicketSchema}}},
                   {"total", {{"type", "integer"}}}}}},
    .handler = query_tickets,
}};

} // namespace

} // namespace yanchu
