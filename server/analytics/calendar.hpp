// Local calendar days for the figures: a stored date-time is ISO local text, so a day is the
// first ten characters of it and an hour the two after the `T`.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace yanchu::analytics {

// "YYYY-MM-DD" of the local day `days_before` days before the day holding `now`.
std::string local_date(std::time_t now, int days_before = 0);

// The `days` local dates that end with the day holding `now`, oldest first.
std::vector<std::string> last_days(std::time_t now, int days);

} // namespace yanchu::analytics
