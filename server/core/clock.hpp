// Times on the wire are ISO-8601 local date-times without zone: 2026-05-01T08:30:00.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu {

// The service's "now". Tests may pin it (set_test_clock) so that timed work (daily jobs,
// expiry, "today") can be checked without waiting; nothing pins it outside tests and the
// --test-hooks option.
std::time_t now_unix();
void set_test_clock(std::optional<std::time_t> pinned);
std::string iso_local(std::time_t t);
std::string iso_local_now();
// Parses "YYYY-MM-DDTHH:MM[:SS]" (a space instead of T, and a date alone, are accepted) as
// local time; answers nothing for anything else.
std::optional<std::time_t> parse_iso_local(std::string_view text);

// An instant in UTC for values that cross time zones (a company's expiry): "2026-05-01T00:30:00Z".
std::string iso_utc(std::time_t t);
// ISO-8601 with a zone ("Z", "+08:00", "+0800"; fractions of a second ignored) as that instant;
// without a zone, as local time (parse_iso_local).
std::optional<std::time_t> parse_iso_instant(std::string_view text);
// Midnight of the first day of the current month, local time, in the wire form: the start of
// "this month" for the monthly counters.
std::string month_start_local();

} // namespace yanchu
