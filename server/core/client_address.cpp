#include "core/client_address.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

namespace yanchu {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The address in its usual written form (so one client is one key however a proxy spelled
// it); none when `entry` is no bare IPv4 or IPv6 address.
std::optional<std::string> address_in(std::string_view entry) {
    GInetAddress* parsed = g_inet_address_new_from_string(std::string(entry).c_str());
    if (!parsed) return std::nullopt;
    char* text = g_inet_address_to_string(parsed);
    std::string written = text;
    g_free(text);
    g_object_unref(parsed);
    return written;
}

} // namespace

std::string pick_client_address(std::string_view peer,
                                std::optional<std::string_view> forwarded_for,
                                const AddressRanges& trusted_proxies) {
    if (!forwarded_for || trimmed(*forwarded_for).empty() || !trusted_proxies.contains(peer))
        return std::string(peer);
    // Entries left of the client are the client's own words: never read, so no garbage there
    // changes the answer.
    std::string_view rest = *forwarded_for;
    for (;;) {
        std::size_t comma = rest.rfind(',');
        std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
        auto hop = address_in(trimmed(entry));
        if (!hop) return std::string(peer);
        if (comma == std::string_view::npos || !trusted_proxies.contains(*hop)) return *hop;
        rest = rest.substr(0, comma);
    }
}

std::string client_address(SoupServerMessage* msg, const AddressRanges& trusted_proxies) {
    const char* peer = soup_server_message_get_remote_host(msg);
    const char* forwarded = soup_message_headers_get_list(
        soup_server_message_get_request_headers(msg), "X-Forwarded-For");
    return pick_client_address(
        peer ? peer : "", forwarded ? std::optional<std::string_view>(forwarded) : std::nullopt,
        trusted_proxies);
}

} // namespace yanchu
