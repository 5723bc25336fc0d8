/*
 * Keeps in-memory request counters and sign-in lockouts. RateLimiter::hit counts hits per key in a
 * fixed window that restarts once its length has passed. SignInLocks counts failures per
 * name-and-address pair and per name alone, and locks a pair for the time sign_in_lock_seconds
 * gives. limit_address builds a key from the action and the client address, skips configured
 * unlimited addresses, and turns any wait into a 429.
 */
#include "core/rate_limit.hpp"

#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/request.hpp"
#include "core/shared_limits.hpp"
#include "core/sign_in_locks.hpp"
#include "db/database.hpp"

#include <algorithm>

namespace yanchu {

namespace {

// Entries beyond this many are pruned of the expired ones, so a flood of keys cannot grow
// memory without bound.
constexpr std::size_t kPruneAbove = 10000;

// Rounds up with a floor of 1, so a positive answer always means limited: 2.3 s left gives 3, and
// 0.2 s gives 1.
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
    // With limit 5 and a 60 s window, the sixth hit within 60 s of the first answers the seconds
    // left; the first hit at 60 s or later starts a new window with this call's length.
    if (!fresh && now - w.start >= w.length) w = Window{now, window, 0};
    // A refused hit is not counted, so waiting clients do not push their own limit further away.
    if (w.count >= limit) return seconds_until(now, w.start + w.length);
    ++w.count;
    return 0;
}

void RateLimiter::prune(Clock::time_point now) {
    std::erase_if(windows_, [&](const auto& e) { return now - e.second.start >= e.second.length; });
}

namespace {

std::string lock_key(const std::string& name, const std::string& address) {
    return name + '\n' + address;
}

} // namespace

// A name is guarded once it has kAccountFailures failures, from any addresses, inside its current
// account window.
bool SignInLocks::guarded(const std::string& name, Clock::time_point now) const {
    auto it = accounts_.find(name);
    return it != accounts_.end() && it->second.failures >= kAccountFailures &&
           now - it->second.start < std::chrono::seconds(kAccountWindowSeconds);
}

long SignInLocks::locked_for(const std::string& name, const std::string& address) const {
    auto it = entries_.find(lock_key(name, address));
    if (it == entries_.end()) return 0;
    Clock::time_point now = Clock::now();
    // An expired lock answers 0 but keeps the entry, so its failure count still feeds the next
    // lock.
    if (it->second.locked_until <= now) return 0;
    return seconds_until(now, it->second.locked_until);
}

long SignInLocks::failed(const std::string& name, const std::string& address) {
    Clock::time_point now = Clock::now();
    if (entries_.size() > kPruneAbove || accounts_.size() > kPruneAbove) prune(now);
    AccountWindow& account = accounts_[name];
    if (now - account.start >= std::chrono::seconds(kAccountWindowSeconds))
        account = AccountWindow{now, 0};
    ++account.failures;
    Entry& e = entries_[lock_key(name, address)];
    ++e.failures;
    e.last_failure = now;
    // Guarded is checked after this failure is counted, so the failure that reaches
    // kAccountFailures already cuts every address of that name to one free failure.
    const long lock = sign_in_lock_seconds(e.failures, guarded(name, now) ? 1 : kFreeFailures);
    if (lock > 0) e.locked_until = now + std::chrono::seconds(lock);
    return lock;
}

int SignInLocks::tries_left(const std::string& name, const std::string& address) const {
    auto it = entries_.find(lock_key(name, address));
    int failures = it == entries_.end() ? 0 : it->second.failures;
    int free = guarded(name, Clock::now()) ? 1 : kFreeFailures;
    // Clamped at 0 because failures can pass the free count.
    return std::max(0, free - failures);
}

void SignInLocks::succeeded(const std::string& name, const std::string& address) {
    // Success clears only this pair; the name's account-wide count stays until its window ends.
    entries_.erase(lock_key(name, address));
}

void SignInLocks::prune(Clock::time_point now) {
    // A name quiet for longer than the longest lock starts afresh.
    std::erase_if(entries_, [&](const auto& e) {
        // An entry goes only when it is unlocked and has been quiet longer than the longest lock.
        return e.second.locked_until <= now &&
               now - e.second.last_failure > std::chrono::seconds(kMaxLockSeconds);
    });
    std::erase_if(accounts_, [&](const auto& a) {
        return now - a.second.start >= std::chrono::seconds(kAccountWindowSeconds);
    });
}

void limit_address(Request& req, const std::string& what, std::size_t limit,
                   std::chrono::seconds window, const std::string& detail) {
    std::string address = req.remote_address();
    const auto& free = req.app.options.unlimited_addresses;
    // An address is exempt only when it matches a configured entry exactly.
    if (std::find(free.begin(), free.end(), address) != free.end()) return;
    const std::string key = what + "|" + address;
    // On SQLite the counters live in this process; on other databases shared_hit counts through
    // the database instead.
    long wait = req.app.db.dialect() == db::Dialect::sqlite
                    ? req.app.rate_limits.hit(key, limit, window)
                    : shared_hit(req.app.db, key, limit, window);
    if (wait > 0)
        throw HttpError(429, detail + "，请 " + std::to_string(wait) + " 秒后再试", wait);
}

} // namespace yanchu
