// Filters shared by the log lists and exports: date ranges, page numbers, and
// WHERE clauses assembled from constant SQL pieces with their values bound,
// never from request text.
#pragma once

#include "db/database.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace yanchu::logs {

// `start` and `end` are local calendar days (YYYY-MM-DD), both included: a
// record counts when start 00:00:00 <= created_at < the day after end 00:00:00.
// Either may be empty (open end). A malformed date or a start after the end is
// refused with 422.
struct DayRange {
    std::optional<std::string> from;  // first instant included
    std::optional<std::string> until; // first instant excluded
};
DayRange day_range(const std::string& start, const std::string& end);

// The page number of a query (1 when missing); 422 for anything but a positive
// number.
std::int64_t page_number(const std::optional<std::string>& text);

class Where {
  public:
    using Value = std::variant<std::int64_t, std::string>;
    // `condition` is constant SQL holding one ? per value.
    void add(const std::string& condition, std::vector<Value> values = {});
    std::string sql() const; // " WHERE a AND b", or "" without conditions
    // Binds the values from position `first` on; answers the next free position.
    int bind(db::Statement& st, int first = 1) const;

  private:
    std::vector<std::string> conditions_;
    std::vector<Value> values_;
};

} // namespace yanchu::logs
