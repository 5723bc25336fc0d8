// The median wall time of `runs` calls of `work`, in milliseconds, for the benchmarks that time
// calls in process (the median keeps one slow run on a busy machine from moving the figure).
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace yanchu::bench {

inline double median_ms(int runs, const std::function<void()>& work) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace yanchu::bench
