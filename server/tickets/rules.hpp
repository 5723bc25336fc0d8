// The rules of a ticket's life, each one table: which status may follow which (and the history
// action the change writes), and how long each priority may take.
//
//   open       -> processing (update), resolved (resolve), closed (close)
//   processing -> resolved (resolve), closed (close)
//   resolved   -> closed (close), open (reopen)
//   closed     -> open (reopen)
//
//   SLA: urgent 4 h, high 8 h, normal 24 h, low 72 h, counted from creation (from the reopening
//   for a reopened ticket).
//
// A ticket is overdue when it is still open or processing after its deadline, or when it was
// resolved or closed after it.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu::tickets {

bool is_status(std::string_view status);
bool is_priority(std::string_view priority);
// The Chinese label the pages show ("待处理", "紧急", ...), or the value itself.
std::string status_label(std::string_view status);

// The history action of the change, or nothing when the table does not allow it.
std::optional<std::string> transition_action(std::string_view from, std::string_view to);

// Hours allowed for a priority; nothing for an unknown one.
std::optional<int> sla_hours(std::string_view priority);
std::time_t sla_due(std::time_t start, std::string_view priority);

// `settled` is when the ticket was resolved or closed, if it is.
bool sla_overdue(std::time_t due, std::time_t now, std::optional<std::time_t> settled);

// Still being worked on: counts for assignment and can become overdue.
bool is_pending(std::string_view status);

} // namespace yanchu::tickets
