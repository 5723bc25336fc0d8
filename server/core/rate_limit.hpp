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

// Wrong passwords per account name (known or not, so a lock says nothing about existence) and
// address: after kFreeFailures in a row from one address the name is locked for that address
// for a minute, doubling with each further failure up to kMaxLockSeconds; a correct sign-in from
// there clears it. Other addresses are not locked, so nobody can lock an owner out. Per name over
// all addresses, kAccountFailures wrong passwords within kAccountWindowSeconds put the name under
// guard until the window ends: then one wrong password locks its address at once, which caps
// guessing spread over many addresses, while a right password from an address that has not been
// guessing still signs in.
class SignInLocks {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFreeFailures = 5;
    static constexpr long kFirstLockSeconds = 60;
    static constexpr long kMaxLockSeconds = 15 * 60;
    static constexpr int kAccountFailures = 20;
    static constexpr long kAccountWindowSeconds = 15 * 60;

    // Seconds the name stays locked for the address; 0 when it may try now.
    long locked_for(const std::string& name, const std::string& address) const;
    // Records a wrong password; answers the seconds of the lock it starts (0 for none yet).
    long failed(const std::string& name, const std::string& address);
    // Wrong passwords left from the address before the next lock.
    int tries_left(const std::string& name, const std::string& address) const;
    void succeeded(const std::string& name, const std::string& address);

  private:
    struct Entry {
        int failures = 0;
        Clock::time_point locked_until;
        Clock::time_point last_failure;
    };
    struct AccountWindow {
        Clock::time_point start;
        int failures = 0;
    };
    bool guarded(const std::string& name, Clock::time_point now) const;
    void prune(Clock::time_point now);
    std::map<std::string, Entry> entries_; // name + '\n' + address
    std::map<std::string, AccountWindow> accounts_;
};

// Throws 429 (with Retry-After) when the client address (core/client_address.hpp) has used up
// `limit` events of kind `what` in `window`; counts the event otherwise. Addresses given with
// --unlimited-address are never limited. `detail` names the action:
// "请求过于频繁" → "请求过于频繁，请 42 秒后再试".
void limit_address(Request& req, const std::string& what, std::size_t limit,
                   std::chrono::seconds window, const std::string& detail);

} // namespace yanchu
