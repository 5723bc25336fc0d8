// The sign-in locks of core/rate_limit.hpp (SignInLocks: per account name and address, and per
// name over all addresses) wherever they are kept: in the instance's memory on SQLite, in the
// database on PostgreSQL, where several instances must see each other's failures or a guesser
// would get the free tries once per instance. The same rules either way.
#pragma once

#include <string>

namespace yanchu {

struct App;

// Seconds the name stays locked for the address; 0 when it may try now.
long sign_in_locked_for(App& app, const std::string& name, const std::string& address);
// Records a wrong password; answers the seconds of the lock it starts (0 for none yet).
long sign_in_failed(App& app, const std::string& name, const std::string& address);
// Wrong passwords left from the address before the next lock.
int sign_in_tries_left(App& app, const std::string& name, const std::string& address);
void sign_in_succeeded(App& app, const std::string& name, const std::string& address);

// The lock that the `failures`-th wrong password in a row starts when `free` are allowed.
long sign_in_lock_seconds(int failures, int free);

} // namespace yanchu
