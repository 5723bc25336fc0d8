// The per-application limits of the open interfaces, as pure rules over a given time, so that
// tests drive them with their own clock:
//
// - per second: a token bucket holding at most `qps_limit` tokens, refilled at `qps_limit`
//   tokens a second and full at first; a call takes one token;
// - per day: at most `day_limit` admitted calls per local calendar day (the service's TZ);
//   `day_count` restarts with the first call after local midnight.
//
// A refusal answers how many whole seconds to wait (Retry-After).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace yanchu {

class TokenBucket {
  public:
    // Answers 0 and takes a token, or answers the seconds until a token is there (>= 1).
    long take(double now_seconds, std::int64_t per_second);

  private:
    double tokens_ = -1; // < 0: not used yet, so full
    double last_ = 0;
};

// The local day of `t` as YYYY-MM-DD.
std::string local_day(std::time_t t);
// Seconds from `t` to the next local midnight (at least 1).
long seconds_to_local_midnight(std::time_t t);

} // namespace yanchu
