/*
 * Turns query text for the log lists into checked values. Calendar days become a half-open range
 * of local timestamps, and a page string becomes a bounded number. Constant SQL conditions are
 * gathered into a WHERE clause. A Where is filled with add, its sql() is pasted into a statement,
 * and bind then attaches the values in the order they were added.
 */
#include "logs/filters.hpp"

#include "core/clock.hpp"
#include "core/http_error.hpp"

#include <charconv>

namespace yanchu::logs {

namespace {

// The length check refuses short forms such as "2026-2-3" before parsing.
std::optional<std::time_t> day_start(const std::string& day) {
    if (day.size() != 10) return std::nullopt;
    auto t = parse_iso_local(day);
    // parse_iso_local normalises 2026-02-31 to March; a real date prints back as
    // it came.
    if (!t || iso_local(*t).substr(0, 10) != day) return std::nullopt;
    return t;
}

// Raising tm_mday past the month's end is normalised by mktime, so the 31st of a month moves to
// the 1st of the next.
std::string next_day(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_mday += 1;
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1; // a day is not always 24 hours
    return iso_local(std::mktime(&tm));
}

} // namespace

DayRange day_range(const std::string& start, const std::string& end) {
    DayRange range;
    std::optional<std::time_t> first, last;
    if (!start.empty()) {
        first = day_start(start);
        if (!first) throw_invalid("开始日期格式应为 YYYY-MM-DD");
        range.from = iso_local(*first);
    }
    if (!end.empty()) {
        last = day_start(end);
        if (!last) throw_invalid("结束日期格式应为 YYYY-MM-DD");
        range.until = next_day(*last);
    }
    // The order is checked only when both days were given.
    if (first && last && *first > *last) throw_invalid("开始日期不能晚于结束日期");
    return range;
}

// The upper bound keeps (page - 1) * size in page_of far from overflow. The end check refuses
// trailing text such as "3a".
std::int64_t page_number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 1;
    std::int64_t page = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), page);
    if (ec != std::errc() || end != text->data() + text->size() || page < 1 || page > 1'000'000)
        throw_invalid("页码必须是正整数");
    return page;
}

void Where::add(const std::string& condition, std::vector<Value> values) {
    conditions_.push_back(condition);
    for (auto& v : values)
        values_.push_back(std::move(v));
}

std::string Where::sql() const {
    std::string out;
    for (std::size_t i = 0; i < conditions_.size(); ++i)
        out += (i == 0 ? " WHERE (" : " AND (") + conditions_[i] + ")";
    return out;
}

// The returned position lets a caller bind further values, such as LIMIT and OFFSET, after the
// conditions.
int Where::bind(db::Statement& st, int first) const {
    int index = first;
    for (const Value& v : values_) {
        if (const auto* n = std::get_if<std::int64_t>(&v))
            st.bind(index++, *n);
        else
            st.bind(index++, std::get<std::string>(v));
    }
    return index;
}

} // namespace yanchu::logs
