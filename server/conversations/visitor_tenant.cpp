/*
 * Maps a web chat visitor to a tenant. channel_key_of pulls the decoded `channel` parameter out of
 * the page address's query. tenant_for_visitor looks that key up in web_channel_keys and falls
 * back to default_tenant_id when the key is empty or matches no row.
 */
#include "conversations/visitor_tenant.hpp"

#include "core/accounts.hpp"
#include "db/database.hpp"

#include <glib.h>

namespace yanchu {

std::string channel_key_of(std::string_view address) {
    auto q = address.find('?');
    if (q == std::string_view::npos) return "";
    std::string_view query = address.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = pair.find('=');
        // A bare `channel` without `=` is skipped and the scan goes on. The first `channel=`
        // returns at once, so any later one is ignored.
        if (pair.substr(0, eq) != "channel" || eq == std::string_view::npos) continue;
        std::string raw(pair.substr(eq + 1));
        // Plus becomes space before unescaping, so `demo+web%2Bx` decodes to "demo web+x". GLib
        // returns no string for a malformed escape, and the key then comes back empty.
        for (char& ch : raw)
            if (ch == '+') ch = ' ';
        char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
        std::string value = decoded ? decoded : "";
        g_free(decoded);
        return value;
    }
    return "";
}

std::optional<std::int64_t> tenant_for_visitor(db::Database& db, std::string_view address) {
    std::string key = channel_key_of(address);
    if (!key.empty()) {
        auto st = db.query("SELECT tenant_id FROM web_channel_keys WHERE channel_key = ?", key);
        if (st.step()) return st.int64(0);
    }
    return default_tenant_id(db);
}

} // namespace yanchu
