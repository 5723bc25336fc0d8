/*
 * Computes token-bucket waits and local-day boundaries from a time passed in rather than read
 * here.
 */
#include "openplatform/limits.hpp"

#include <algorithm>
#include <cmath>

namespace yanchu {

long TokenBucket::take(double now, std::int64_t per_second) {
    // A rate below 1 is treated as 1.
    const double rate = static_cast<double>(std::max<std::int64_t>(per_second, 1));
    if (tokens_ < 0) {
        tokens_ = rate;
    } else if (now > last_) {
        tokens_ = std::min(rate, tokens_ + (now - last_) * rate);
    }
    // last_ never moves backward, so a clock stepping back adds no tokens.
    last_ = std::max(last_, now);
    if (tokens_ >= 1) {
        tokens_ -= 1;
        return 0;
    }
    // Rounded up to whole seconds: rate 2 with 0.5 tokens gives 0.25, then 1.
    return std::max(1L, static_cast<long>(std::ceil((1 - tokens_) / rate)));
}

std::string local_day(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

long seconds_to_local_midnight(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_mday += 1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // -1 lets mktime choose daylight saving; it also normalises a day past the month's end.
    tm.tm_isdst = -1;
    std::time_t midnight = std::mktime(&tm);
    return std::max(1L, static_cast<long>(midnight - t));
}

} // namespace yanchu
