// The sessions forecast of the BI report: Holt's linear exponential smoothing (level and
// trend) over the daily session counts of complete days. A day still under way (today, or a
// later day of the range) would read as a collapse of traffic, so it is never fitted.
//
//   - fewer than kMinForecastDays days: no forecast;
//   - the last kHeldBackDays days are held back; α and β are chosen on the days before them
//     (grid 0.1 … 0.9 by 0.1, least squared one-step-ahead error; level starts at the first
//     day, trend at the second day minus the first);
//   - mae: mean absolute error of the forecast made from those earlier days over the held-back
//     days, one decimal;
//   - values: the kForecastDays days after the range's last day, from the whole series with
//     the same α and β (a range that ends today forecasts from yesterday, two steps ahead for
//     tomorrow), never below 0, one decimal;
//   - direction: "上升" or "下降" when the trend over the forecast days moves at least 5 % of
//     the mean daily sessions (or at least one session when that mean is 0), else "平稳".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace yanchu::analytics {

constexpr int kMinForecastDays = 14;
constexpr int kHeldBackDays = 7;
constexpr int kForecastDays = 7;

// `sessions` are complete days, `dates` their days (YYYY-MM-DD, consecutive); `range_end` is
// the last day the report shows (empty: the last of `dates`). Answers null or
// {dates, values, direction, mae, alpha, beta}.
nlohmann::json forecast_sessions(const std::vector<double>& sessions,
                                 const std::vector<std::string>& dates,
                                 const std::string& range_end = "");

} // namespace yanchu::analytics
