#include "flows/cron.hpp"

#include <sstream>
#include <vector>

namespace yanchu::flows {

namespace {

struct FieldSpec {
    const char* name;
    int low;
    int high;
};

constexpr FieldSpec kFields[] = {
    {"分钟", 0, 59}, {"小时", 0, 23}, {"日", 1, 31}, {"月", 1, 12}, {"周", 0, 7}};

std::optional<int> number(const std::string& s) {
    if (s.empty() || s.size() > 4 || s.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoi(s);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

// Sets the values the field names in `bits` (index = value). Answers an error or "".
std::string parse_field(const std::string& text, const FieldSpec& spec, std::vector<bool>& bits) {
    const std::string bad = std::string("cron 的「") + spec.name + "」字段「" + text + "」无效";
    if (text.empty()) return bad;
    for (const std::string& item : split(text, ',')) {
        std::string range = item;
        int step = 1;
        if (auto slash = item.find('/'); slash != std::string::npos) {
            auto s = number(item.substr(slash + 1));
            if (!s || *s == 0) return bad;
            step = *s;
            range = item.substr(0, slash);
        }
        int from = spec.low, to = spec.high;
        if (range == "*") {
            // every value
        } else if (auto dash = range.find('-'); dash != std::string::npos) {
            auto a = number(range.substr(0, dash));
            auto b = number(range.substr(dash + 1));
            if (!a || !b || *a > *b) return bad;
            from = *a;
            to = *b;
        } else {
            auto v = number(range);
            if (!v) return bad;
            from = *v;
            // "5/15" means from 5 to the end in steps of 15, as in the usual cron.
            to = item.find('/') != std::string::npos ? spec.high : *v;
        }
        if (from < spec.low || to > spec.high)
            return std::string("cron 的「") + spec.name + "」字段超出范围 " +
                   std::to_string(spec.low) + "-" + std::to_string(spec.high);
        for (int v = from; v <= to; v += step)
            bits[v] = true;
    }
    return "";
}

bool date_matches(const CronSchedule& s, const std::tm& t) {
    if (!s.months[t.tm_mon + 1]) return false;
    bool day = s.days[t.tm_mday];
    bool weekday = s.weekdays[t.tm_wday];
    // Both restricted (neither written with "*"): either may match; otherwise both must.
    if (s.any_day || s.any_weekday) return day && weekday;
    return day || weekday;
}

} // namespace

bool CronSchedule::matches(const std::tm& t) const {
    return minutes[t.tm_min] && hours[t.tm_hour] && date_matches(*this, t);
}

CronParse parse_cron(const std::string& expression) {
    std::istringstream in(expression);
    std::vector<std::string> fields;
    for (std::string f; in >> f;)
        fields.push_back(f);
    if (fields.size() != 5) return {std::nullopt, "cron 表达式须为 5 个字段：分 时 日 月 周"};
    std::vector<bool> bits[5];
    for (int i = 0; i < 5; ++i) {
        bits[i].assign(kFields[i].high + 1, false);
        if (std::string error = parse_field(fields[i], kFields[i], bits[i]); !error.empty())
            return {std::nullopt, error};
    }
    CronSchedule s;
    for (int v = 0; v < 60; ++v)
        s.minutes[v] = bits[0][v];
    for (int v = 0; v < 24; ++v)
        s.hours[v] = bits[1][v];
    for (int v = 1; v <= 31; ++v)
        s.days[v] = bits[2][v];
    for (int v = 1; v <= 12; ++v)
        s.months[v] = bits[3][v];
    for (int v = 0; v <= 7; ++v)
        if (bits[4][v]) s.weekdays[v % 7] = true;
    // As in the usual cron, a day field starting with "*" (also "*/2") counts as unrestricted
    // for the either-or rule.
    s.any_day = fields[2][0] == '*';
    s.any_weekday = fields[4][0] == '*';
    // A day of month that no month has (31 in February only, 30 and 31 of February) never fires.
    if (!next_fire(s, 0)) return {std::nullopt, "cron 表达式永远不会触发，请检查日期与月份"};
    return {s, ""};
}

std::optional<std::time_t> next_fire(const CronSchedule& s, std::time_t after) {
    std::tm t{};
    localtime_r(&after, &t);
    t.tm_sec = 0;
    t.tm_min += 1;
    t.tm_isdst = -1;
    std::time_t cursor = std::mktime(&t);
    // Walk day by day to a matching date, then minute by minute within it. Eight years of days
    // cover every leap-day schedule.
    for (int day = 0; day < 366 * 8 + 2; ++day) {
        localtime_r(&cursor, &t);
        bool date_ok = date_matches(s, t);
        if (date_ok) {
            for (int h = t.tm_hour; h < 24; ++h) {
                if (!s.hours[h]) continue;
                for (int m = (h == t.tm_hour ? t.tm_min : 0); m < 60; ++m) {
                    if (!s.minutes[m]) continue;
                    std::tm hit = t;
                    hit.tm_hour = h;
                    hit.tm_min = m;
                    hit.tm_sec = 0;
                    hit.tm_isdst = -1;
                    std::time_t when = std::mktime(&hit);
                    // A local time skipped by a clock change normalises elsewhere; keep only
                    // real, later minutes.
                    std::tm check{};
                    localtime_r(&when, &check);
                    if (when > after && check.tm_hour == h && check.tm_min == m) return when;
                }
            }
        }
        // Midnight of the next day.
        t.tm_mday += 1;
        t.tm_hour = 0;
        t.tm_min = 0;
        t.tm_sec = 0;
        t.tm_isdst = -1;
        cursor = std::mktime(&t);
    }
    return std::nullopt;
}

} // namespace yanchu::flows
