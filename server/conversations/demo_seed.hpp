// Demo data of the conversation engine: the demo company's web channel key and a short past
// of finished conversations, so the dashboards have something to show.
#pragma once

namespace yanchu {

namespace db {
class Database;
}

inline constexpr const char* kDemoWebChannelKey = "demo-web";

void seed_demo_conversations(db::Database& db);

} // namespace yanchu
