/*
 * Forecasts daily session counts with Holt's linear smoothing, which keeps a level and a trend.
 * best_fit searches alpha and beta from 0.1 to 0.9 for the smallest squared one-step error.
 * forecast_sessions trains on all but the last kHeldBackDays and scores those held-back days as a
 * mean absolute error. It then refits the chosen parameters over the whole series and projects
 * kForecastDays past any unfinished days before range_end, labelling the trend as rising, falling
 * or steady.
 */
#include "analytics/forecast.hpp"

#include "core/clock.hpp"

#include <cmath>
#include <limits>

namespace yanchu::analytics {

namespace {

struct Holt {
    double alpha = 0.5;
    double beta = 0.5;
    double level = 0;
    double trend = 0;
    double squared_error = 0; // of the one-step-ahead forecasts while fitting

    // Fits over the whole series (at least two points).
    void fit(const std::vector<double>& y) {
        // Needs at least two points. Starting the trend at y1 − y0 makes the first prediction
        // equal y1, so step 1 adds no error. Trace for y = {10, 12, 15} with α = β = 0.5: after
        // step 1, level 12 and trend 2; at step 2 the prediction is 14 and the error 1, then level
        // 14.5, trend 2.25, and ahead(1) = 16.75.
        level = y[0];
        trend = y[1] - y[0];
        squared_error = 0;
        for (std::size_t t = 1; t < y.size(); ++t) {
            double predicted = level + trend;
            squared_error += (y[t] - predicted) * (y[t] - predicted);
            double previous = level;
            level = alpha * y[t] + (1 - alpha) * (level + trend);
            trend = beta * (level - previous) + (1 - beta) * trend;
        }
    }
    double ahead(int steps) const { return level + steps * trend; }
};

Holt best_fit(const std::vector<double>& y) {
    Holt best;
    double least = std::numeric_limits<double>::infinity();
    // 81 combinations, each refitted over the whole series.
    for (int a = 1; a <= 9; ++a)
        for (int b = 1; b <= 9; ++b) {
            Holt h;
            h.alpha = a / 10.0;
            h.beta = b / 10.0;
            h.fit(y);
            // Strictly less: among equal fits the smallest α, then β, wins.
            if (h.squared_error < least - 1e-9) {
                least = h.squared_error;
                best = h;
            }
        }
    return best;
}

double one_decimal(double v) {
    return std::round(v * 10.0) / 10.0;
}

std::string day_after(const std::string& date, int days) {
    // Parsing at noon and letting mktime set DST (tm_isdst = −1) keeps an hour shift from landing
    // on the wrong date. mktime also rolls an overflowing tm_mday into the next month. The date
    // must parse, because the result is dereferenced.
    std::time_t t = *parse_iso_local(date + "T12:00:00");
    std::tm tm{};
    localtime_r(&t, &tm);
    tm.tm_mday += days;
    tm.tm_isdst = -1;
    std::time_t moved = std::mktime(&tm);
    return iso_local(moved).substr(0, 10);
}

} // namespace

nlohmann::json forecast_sessions(const std::vector<double>& sessions,
                                 const std::vector<std::string>& dates,
                                 const std::string& range_end) {
    const auto n = static_cast<int>(sessions.size());
    if (n < kMinForecastDays || dates.size() != sessions.size()) return nullptr;
    // Days shown after the last complete one are forecast too, but not listed.
    int unfinished = 0;
    // Counts days from the last date up to, but not including, range_end. With range_end one day
    // after the last date, unfinished is 1, so the first listed forecast falls two days after the
    // last date. An empty range_end gives 0.
    while (!range_end.empty() && day_after(dates.back(), unfinished) < range_end)
        ++unfinished;

    std::vector<double> earlier(sessions.begin(), sessions.end() - kHeldBackDays);
    Holt trained = best_fit(earlier);
    double error = 0;
    // k = 1 is the first held-back day, k steps ahead of the trained part. Forecasts are clipped
    // at 0 as in the listed values.
    for (int k = 1; k <= kHeldBackDays; ++k)
        error += std::abs(sessions[static_cast<std::size_t>(n - kHeldBackDays + k - 1)] -
                          std::max(0.0, trained.ahead(k)));

    // fit resets level, trend and error, so only the chosen alpha and beta carry over from the
    // trained copy.
    Holt whole = trained;
    whole.fit(sessions);
    nlohmann::json out_dates = nlohmann::json::array(), values = nlohmann::json::array();
    for (int k = 1; k <= kForecastDays; ++k) {
        out_dates.push_back(day_after(dates.back(), unfinished + k));
        values.push_back(one_decimal(std::max(0.0, whole.ahead(unfinished + k))));
    }

    double mean = 0;
    for (double s : sessions)
        mean += s;
    mean /= n;
    double moved = whole.trend * kForecastDays;
    // The threshold is 5% of the mean, or 1 when the mean is not positive. With a mean of 200 the
    // threshold is 10, so a projected change of 12 gives the rising label.
    double threshold = mean > 0 ? mean * 0.05 : 1.0;
    std::string direction = moved >= threshold ? "上升" : moved <= -threshold ? "下降" : "平稳";

    return {{"dates", out_dates},     {"values", values},
            {"direction", direction}, {"mae", one_decimal(error / kHeldBackDays)},
            {"alpha", trained.alpha}, {"beta", trained.beta}};
}

} // namespace yanchu::analytics
