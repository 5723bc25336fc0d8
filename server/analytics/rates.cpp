/*
 * Turns counts into one-decimal percentages and averages through a single integer rounding helper.
 * percent differs from average only in scaling the numerator by 100 first.
 */
#include "analytics/rates.hpp"

namespace yanchu::analytics {

namespace {

// round(numerator / denominator, 1 decimal) for non-negative counts.
double tenths(std::int64_t numerator, std::int64_t denominator) {
    if (denominator <= 0) return 0.0;
    // This is floor(10·n/d + 0.5) in integers. For percent(7, 8) it is (14000 + 8) / 16 = 875,
    // giving 87.5.
    std::int64_t scaled = (numerator * 20 + denominator) / (denominator * 2);
    return static_cast<double>(scaled) / 10.0;
}

} // namespace

double percent(std::int64_t part, std::int64_t whole) {
    return tenths(part * 100, whole);
}

double average(std::int64_t sum, std::int64_t count) {
    return tenths(sum, count);
}

} // namespace yanchu::analytics
