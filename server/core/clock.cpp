/*
 * Provides the service's current time, which tests can pin through an atomic, and converts between
 * time_t and the ISO text forms. Local output comes from localtime_r/strftime and local input is
 * read back through mktime. Input with a zone goes through parse_iso_instant, which reads the
 * fields as UTC with timegm and subtracts the offset. Text without a zone is passed on to
 * parse_iso_local.
 */
#include "core/clock.hpp"

#include <atomic>
#include <cstdio>

namespace yanchu {

namespace {
// -1: not pinned. Atomic because off-thread work reads the clock too.
std::atomic<std::time_t> pinned_now{-1};
} // namespace

std::time_t now_unix() {
    std::time_t pinned = pinned_now.load(std::memory_order_relaxed);
    // -1 is the "not pinned" sentinel; any pinned value of 0 or more wins over the system clock.
    return pinned >= 0 ? pinned : std::time(nullptr);
}

void set_test_clock(std::optional<std::time_t> pinned) {
    // An empty optional stores -1, which unpins the clock.
    pinned_now.store(pinned ? *pinned : -1, std::memory_order_relaxed);
}

std::string iso_local(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

std::string iso_local_now() {
    return iso_local(now_unix());
}

std::optional<std::time_t> parse_iso_local(std::string_view text) {
    // Only the first 19 characters are read, so trailing text such as a zone or fraction is
    // ignored here.
    std::string s(text.substr(0, 19));
    std::tm tm{};
    int consumed = 0;
    // Exactly 10 characters is a bare date, and %n checks that all of it was consumed. Hour,
    // minute and second stay 0, so the result is local midnight.
    if (s.size() == 10) {
        if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                        &consumed) != 3 ||
            consumed != 10)
            return std::nullopt;
    } else {
        char sep = 0;
        int n = std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon,
                            &tm.tm_mday, &sep, &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
        // Six fields are enough, so "2026-05-01T08:30" parses with seconds 0.
        if (n < 6 || (sep != 'T' && sep != ' ')) return std::nullopt;
    }
    // Seconds up to 60 allow a leap second. The day is checked only against 31, and mktime
    // normalises a day past the month's end into the next month.
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // -1 lets mktime decide whether daylight saving applies at that local time.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == -1) return std::nullopt;
    return t;
}

std::string iso_utc(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::optional<std::time_t> parse_iso_instant(std::string_view text) {
    // Anything shorter than a full date-time (a bare date, or no seconds) is read as local time.
    if (text.size() < 19) return parse_iso_local(text);
    std::string_view rest = text.substr(19);
    // Digits after a dot are skipped; a dot with no digits is refused.
    if (!rest.empty() && rest.front() == '.') {
        std::size_t i = 1;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9')
            ++i;
        if (i == 1) return std::nullopt;
        rest.remove_prefix(i);
    }
    if (rest.empty()) return parse_iso_local(text.substr(0, 19));
    long offset = 0;
    if (rest == "Z" || rest == "z") {
        offset = 0;
    } else if (rest.front() == '+' || rest.front() == '-') {
        int hh = 0, mm = 0, consumed = 0;
        std::string zone(rest.substr(1));
        if (zone.size() == 5 && std::sscanf(zone.c_str(), "%2d:%2d%n", &hh, &mm, &consumed) == 2 &&
            consumed == 5) {
        } else if (zone.size() == 4 &&
                   std::sscanf(zone.c_str(), "%2d%2d%n", &hh, &mm, &consumed) == 2 &&
                   consumed == 4) {
        } else {
            return std::nullopt;
        }
        if (hh > 23 || mm > 59) return std::nullopt;
        // The sign applies to the whole offset: "+08:00" gives 28800 and "-0530" gives -19800.
        offset = (hh * 60L + mm) * 60L * (rest.front() == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    std::string s(text.substr(0, 19));
    std::tm tm{};
    char sep = 0;
    // Unlike the local form, seconds are required here: all 7 fields.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &sep, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 7 ||
        (sep != 'T' && sep != ' '))
        return std::nullopt;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, and subtracting the offset gives the instant.
    // "2026-05-01T08:30:00+08:00" yields the same value as "2026-05-01T00:30:00Z".
    return timegm(&tm) - offset;
}

std::string month_start_local() {
    std::time_t now = now_unix();
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-01T00:00:00", tm.tm_year + 1900, tm.tm_mon + 1);
    return buf;
}

} // namespace yanchu
