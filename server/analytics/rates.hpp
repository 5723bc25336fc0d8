// How the figures round. Percentages and averages travel with one decimal, rounded half away
// from zero in integer arithmetic, so the same counts always give the same text (87.5, not
// 87.49999).
#pragma once

#include <cstdint>

namespace yanchu::analytics {

// part / whole as a percentage with one decimal; 0 when whole is 0.
double percent(std::int64_t part, std::int64_t whole);

// sum / count with one decimal; 0 when count is 0.
double average(std::int64_t sum, std::int64_t count);

} // namespace yanchu::analytics
