/*
 * Gives the default tenant the demo web channel key, and does nothing when there is no default
 * tenant or the key is already stored.
 */
#include "conversations/demo_seed.hpp"

#include "core/accounts.hpp"
#include "db/database.hpp"

namespace yanchu {

void seed_demo_conversations(db::Database& db) {
    auto tenant = default_tenant_id(db);
    if (!tenant) return;
    db.execute("INSERT INTO web_channel_keys(channel_key, tenant_id) VALUES(?, ?) ON CONFLICT DO NOTHING",
               kDemoWebChannelKey, *tenant);
}

} // namespace yanchu
