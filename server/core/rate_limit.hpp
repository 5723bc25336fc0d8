// Limits on the public doors, kept in memory (the service is one process on one thread):
// events counted per key in fixed windows, and sign-in locks per account name.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace yanchu {

struct App;
class Request;

class RateLimiter {
  public:
    using Clock = std::chrono::steady_clock;
    // Counts one event for `key` when fewer than `limit` were counted in its current window and
    // answers 0; otherwise counts nothing and answers the seconds until the window ends.
    long hit(const std::string& key, std::size_t limit, std::chrono::seconds window);

  private:
    struct Window {
        Clock::time_point start;
        std::chrono::seconds length;
        std::size_t count = 0;
    };
    void prune(Clock::time_point now);
    std::map<std::string, Window> windows_;
};

// Wrong passwords per account name (known or not, so a lock says nothing about existence):
// after kSignInFreeFailures in a row the name is locked for a minute, doubling with each further
// failure up to kSignInMaxLockSeconds; a correct sign-in clears it.
class SignInLocks {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 5;
    static constexpr long kFirstLockSeconds = 60;
    static constexpr long kMaxLockSeconds = 15 * 60;

    // Seconds the name stays locked; 0 when it may try now.
    long locked_for(const std::string& name) const;
    // Records a wrong password; answers the seconds of the lock it starts (0 for none yet).
    long failed(const std::string& name);
    // Wrong passwords left before the next lock.
    int tries_left(const std::string& name) const;
    void succeeded(const std::string& name);

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point locked_until;
        Clock::time_point last_failure;
    };
    void prune(Clock::time_point now);
    std::map<std::string, Entry> entries_;
};

// Throws 429 (with Retry-After) when the caller's address has used up `limit` events of kind
// `what` in `window`; counts the event otherwise. Addresses given with --unlimited-address are
// never limited. `detail` names the action: "请求过于频繁" → "请求过于频繁，请 42 秒后再试".
void limit_address(Request& req, const std::string& what, std::size_t limit,
                   std::chrono::seconds window, const std::string& detail);

} // namespace yanchu
