/*
 * Holds the ticket rules as small constant tables that are scanned in order: the allowed status
 * changes with the history action each one writes, the labels for each status, and the hours each
 * priority allows. A lookup answers an empty optional, or falls back, for anything missing from
 * its table. sla_due counts an unknown priority as 24 hours.
 */
#include "tickets/rules.hpp"

#include <array>

namespace yanchu::tickets {

namespace {

struct Transition {
    std::string_view from;
    std::string_view to;
    std::string_view action;
};

// Any pair missing from this table is refused by transition_action, so a change from a status to
// itself is never allowed.
constexpr std::array kTransitions{
    Transition{"open", "processing", "update"},  Transition{"open", "resolved", "resolve"},
    Transition{"open", "closed", "close"},       Transition{"processing", "resolved", "resolve"},
    Transition{"processing", "closed", "close"}, Transition{"resolved", "closed", "close"},
    Transition{"resolved", "open", "reopen"},    Transition{"closed", "open", "reopen"},
};

struct Label {
    std::string_view value;
    std::string_view label;
};

constexpr std::array kStatuses{Label{"open", "待处理"}, Label{"processing", "处理中"},
                               Label{"resolved", "已解决"}, Label{"closed", "已关闭"}};

struct Sla {
    std::string_view priority;
    int hours;
};

constexpr std::array kSla{Sla{"urgent", 4}, Sla{"high", 8}, Sla{"normal", 24}, Sla{"low", 72}};

} // namespace

bool is_status(std::string_view status) {
    for (const Label& s : kStatuses)
        if (s.value == status) return true;
    return false;
}

bool is_priority(std::string_view priority) {
    return sla_hours(priority).has_value();
}

// An unknown status comes back unchanged, so an error message can still name it.
std::string status_label(std::string_view status) {
    for (const Label& s : kStatuses)
        if (s.value == status) return std::string(s.label);
    return std::string(status);
}

std::optional<std::string> transition_action(std::string_view from, std::string_view to) {
    for (const Transition& t : kTransitions)
        if (t.from == from && t.to == to) return std::string(t.action);
    return std::nullopt;
}

std::optional<int> sla_hours(std::string_view priority) {
    for (const Sla& s : kSla)
        if (s.priority == priority) return s.hours;
    return std::nullopt;
}

// Example: with start 1000 and priority "high", the deadline is 1000 + 8 × 3600 = 29800. An
// unknown priority gets normal's 24 hours.
std::time_t sla_due(std::time_t start, std::string_view priority) {
    return start + static_cast<std::time_t>(sla_hours(priority).value_or(24)) * 3600;
}

// A settled ticket is judged by its settling time and a pending one by now. Being exactly on the
// deadline does not count as overdue.
bool sla_overdue(std::time_t due, std::time_t now, std::optional<std::time_t> settled) {
    return settled.value_or(now) > due;
}

bool is_pending(std::string_view status) {
    return status == "open" || status == "processing";
}

} // namespace yanchu::tickets
