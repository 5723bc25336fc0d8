// Five-field cron expressions (minute, hour, day of month, month, day of week), read in the
// service's time zone (TZ). Each field takes *, a number, a range a-b, a list a,b and a step
// */n or a-b/n; day of week counts 0 and 7 as Sunday. As in the usual cron, when both day of
// month and day of week are restricted a day matching either one fires.
#pragma once

#include <bitset>
#include <ctime>
#include <optional>
#include <string>

namespace yanchu::flows {

struct CronSchedule {
    std::bitset<60> minutes;
    std::bitset<24> hours;
    std::bitset<32> days;    // 1..31
    std::bitset<13> months;  // 1..12
    std::bitset<7> weekdays; // 0..6, Sunday 0
    bool any_day = true;     // day-of-month field starts with *
    bool any_weekday = true; // day-of-week field starts with *

    bool matches(const std::tm& local) const;
};

struct CronParse {
    std::optional<CronSchedule> schedule;
    std::string error; // a Chinese sentence when the expression is refused
};

CronParse parse_cron(const std::string& expression);

// The first minute strictly after `after` at which the schedule fires, in local time; nothing
// when it never fires (e.g. 0 0 31 2 *).
std::optional<std::time_t> next_fire(const CronSchedule& schedule, std::time_t after);

} // namespace yanchu::flows
