// Which tenant a visitor of the web chat page belongs to.
//
// Rule: the chat page's address carries the tenant's web channel key as `?channel=<key>`
// (e.g. https://service.example/chat?channel=demo-web; the widget's chatUrl carries it the
// same way). The page sends its full address as `source` to POST /chat/session, and the key is
// read from that address's query. Without a key, or with a key no tenant owns, the
// conversation goes to the service's default tenant (the demo company in a demo database).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu {

namespace db {
class Database;
}

// The decoded value of the `channel` query parameter of a page address; empty if none.
std::string channel_key_of(std::string_view page_address);

std::optional<std::int64_t> tenant_for_visitor(db::Database& db, std::string_view page_address);

} // namespace yanchu
