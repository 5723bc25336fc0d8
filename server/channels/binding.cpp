/*
 * Runs scan-to-authorise binding in two steps. A single-use ticket is opened with the company, the
 * authorisation type and a checked return path. After the provider's page confirms it,
 * bind_channel spends the ticket and creates or refreshes the channel, all in one transaction.
 * live_ticket lets a caller look up a ticket's data before confirming it.
 */
#include "channels/binding.hpp"

#include "channels/store.hpp"
#include "core/clock.hpp"
#include "core/http_error.hpp"
#include "core/quotas.hpp"
#include "core/random_id.hpp"
#include "db/database.hpp"

#include <regex>

namespace yanchu {

namespace {

std::string safe_redirect(const std::string& wanted) {
    // The path must start with one slash and hold at most 100 letters, digits, slashes,
    // underscores or dashes. Paths starting with "//" are refused separately, because the
    // character class alone would accept them. Anything else falls back to the channels page.
    static const std::regex path("^/[A-Za-z0-9/_-]{0,100}$");
    if (std::regex_match(wanted, path) && !wanted.starts_with("//")) return wanted;
    return "/admin/channels";
}

} // namespace

std::string open_bind_ticket(db::Database& db, std::int64_t tenant_id, std::int64_t auth_type,
                             const std::string& redirect) {
    std::string ticket = random_hex_id();
    // The expiry is stored as local ISO text, 600 seconds ahead. live_ticket compares it as text
    // against the current time in the same format.
    db.execute("INSERT INTO channel_bind_tickets(ticket, tenant_id, auth_type, redirect,"
               " expires_at) VALUES(?, ?, ?, ?, ?)",
               ticket, tenant_id, auth_type, safe_redirect(redirect),
               iso_local(now_unix() + kBindTicketSeconds));
    return ticket;
}

std::optional<BindTicket> live_ticket(db::Database& db, const std::string& ticket) {
    auto st = db.query("SELECT tenant_id, auth_type, redirect FROM channel_bind_tickets"
                       " WHERE ticket = ? AND used = 0 AND expires_at > ?",
                       ticket, iso_local_now());
    if (!st.step()) return std::nullopt;
    return BindTicket{st.int64(0), st.int64(1), st.text(2)};
}

const char* bound_what(std::int64_t auth_type) {
    // Only type 1 gets the mini-program label. Types 2 and 3 both get the official-account label.
    return auth_type == 1 ? "小程序" : "公众号";
}

BindResult bind_channel(db::Database& db, const std::string& ticket, const BindTicket& t,
                        const std::string& app_id, std::string& quota_detail) {
    // As in bound_what, type 1 binds a miniapp channel and every other type binds a wechat_mp
    // channel.
    std::string type = t.auth_type == 1 ? "miniapp" : "wechat_mp";
    std::string now = iso_local_now();
    db::Transaction tx(db);
    // The `used = 0` guard means only one caller can flip the flag. A second confirmation of the
    // same ticket changes no row and gets ticket_gone.
    if (db.execute("UPDATE channel_bind_tickets SET used = 1 WHERE ticket = ? AND used = 0",
                   ticket) != 1)
        return BindResult::ticket_gone;
    // Authorising the same account again updates its channel instead of adding one.
    int updated = db.execute("UPDATE channels SET bind_type = 'component', status = 1,"
                             " updated_at = ? WHERE tenant_id = ? AND channel_type = ?"
                             " AND app_id = ?",
                             now, t.tenant_id, type, app_id);
    // The quota is checked only when a new channel must be added, so re-authorising an account
    // already bound never hits the channel limit.
    if (updated == 0) {
        try {
            require_quota(db, t.tenant_id, Quota::channels);
        } catch (const HttpError& e) {
            quota_detail = e.detail();
            return BindResult::over_quota;
        }
        // A new channel is enabled at once and gets a fresh token. Its name is the account label
        // followed by a scan-binding suffix.
        db.execute("INSERT INTO channels(tenant_id, name, channel_type, app_id, token, status,"
                   " bind_type, created_at, updated_at)"
                   " VALUES(?, ?, ?, ?, ?, 1, 'component', ?, ?)",
                   t.tenant_id, std::string(bound_what(t.auth_type)) + "（扫码绑定）", type, app_id,
                   new_channel_token(), now, now);
    }
    tx.commit();
    return BindResult::bound;
}

} // namespace yanchu
