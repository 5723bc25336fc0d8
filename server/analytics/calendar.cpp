#include "analytics/calendar.hpp"

namespace yanchu::analytics {

std::string local_date(std::time_t now, int days_before) {
    std::tm tm{};
    localtime_r(&now, &tm);
    // Step by calendar days at noon, so a daylight-saving shift can never skip or repeat a day.
    tm.tm_mday -= days_before;
    tm.tm_hour = 12;
    tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    std::tm day{};
    localtime_r(&t, &day);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &day);
    return buf;
}

std::vector<std::string> last_days(std::time_t now, int days) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(days));
    for (int back = days - 1; back >= 0; --back)
        out.push_back(local_date(now, back));
    return out;
}

} // namespace yanchu::analytics
