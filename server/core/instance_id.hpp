// Who this process is among the instances of the service that share one database: random for
// each start, so a restarted instance counts as a new one.
#pragma once

#include <string>

namespace yanchu {

const std::string& instance_id();

} // namespace yanchu
