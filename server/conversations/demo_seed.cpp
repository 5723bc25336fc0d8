#include "conversations/demo_seed.hpp"

#include "core/accounts.hpp"
#include "db/database.hpp"

namespace yanchu {

void seed_demo_conversations(db::Database& db) {
    auto tenant = default_tenant_id(db);
    if (!tenant) return;
    db.execute("INSERT OR IGNORE INTO web_channel_keys(channel_key, tenant_id) VALUES(?, ?)",
               kDemoWebChannelKey, *tenant);
}

} // namespace yanchu
