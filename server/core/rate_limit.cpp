#include "core/rate_limit.hpp"

#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/request.hpp"

#include <algorithm>

namespace yanchu {

namespace {

// Entries beyond this many are pruned of the expired ones, so a flood of keys cannot grow
// memory without bound.
constexpr std::size_t kPruneAbove = 10000;

long seconds_until(RateLimiter::Clock::time_point now, RateLimiter::Clock::time_point then) {
    auto s = std::chrono::ceil<std::chrono::seconds>(then - now).count();
    return std::max<long>(1, static_cast<long>(s));
}

} // namespace

long RateLimiter::hit(const std::string& key, std::size_t limit, std::chrono::seconds window) {
    Clock::time_point now = Clock::now();
    if (windows_.size() > kPruneAbove) prune(now);
    auto [it, fresh] = windows_.try_emplace(key, Window{now, window, 0});
    Window& w = it->second;
    if (!fresh && now - w.start >= w.length) w = Window{now, window, 0};
    if (w.count >= limit) return seconds_until(now, w.start + w.length);
    ++w.count;
    return 0;
}

void RateLimiter::prune(Clock::time_point now) {
    std::erase_if(windows_, [&](const auto& e) { return now - e.second.start >= e.second.length; });
}

long SignInLocks::locked_for(const std::string& name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) return 0;
    Clock::time_point now = Clock::now();
    if (it->second.locked_until <= now) return 0;
    return seconds_until(now, it->second.locked_until);
}

long SignInLocks::failed(const std::string& name) {
    Clock::time_point now = Clock::now();
    if (entries_.size() > kPruneAbove) prune(now);
    Entry& e = entries_[name];
    ++e.failures;
    e.last_failure = now;
    if (e.failures < kFreeFailures) return 0;
    long lock = kFirstLockSeconds;
    for (int i = kFreeFailures; i < e.failures && lock < kMaxLockSeconds; ++i)
        lock *= 2;
    lock = std::min(lock, kMaxLockSeconds);
    e.locked_until = now + std::chrono::seconds(lock);
    return lock;
}

int SignInLocks::tries_left(const std::string& name) const {
    auto it = entries_.find(name);
    int failures = it == entries_.end() ? 0 : it->second.failures;
    return std::max(0, kFreeFailures - failures);
}

void SignInLocks::succeeded(const std::string& name) {
    entries_.erase(name);
}

void SignInLocks::prune(Clock::time_point now) {
    // A name quiet for longer than the longest lock starts afresh.
    std::erase_if(entries_, [&](const auto& e) {
        return e.second.locked_until <= now &&
               now - e.second.last_failure > std::chrono::seconds(kMaxLockSeconds);
    });
}

void limit_address(Request& req, const std::string& what, std::size_t limit,
                   std::chrono::seconds window, const std::string& detail) {
    std::string address = req.remote_address();
    const auto& free = req.app.options.unlimited_addresses;
    if (std::find(free.begin(), free.end(), address) != free.end()) return;
    long wait = req.app.rate_limits.hit(what + "|" + address, limit, window);
    if (wait > 0)
        throw HttpError(429, detail + "，请 " + std::to_string(wait) + " 秒后再试", wait);
}

} // namespace yanchu
