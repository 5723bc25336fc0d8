// Whose request it is behind a reverse proxy: X-Forwarded-For counts only from a trusted proxy,
// read from the right, so a client cannot choose its own address; and what the service then
// does with it (sign-in locks, /metrics) against the real service.
#include "core/client_address.hpp"
#include "service_fixture.hpp"

namespace yanchu::test {
namespace {

struct Forwarding {
    const char* name;
    std::string peer;
    std::optional<std::string> forwarded_for;
    std::string client;
};

void PrintTo(const Forwarding& f, std::ostream* os) {
    *os << f.name;
}

class ClientAddress : public ::testing::TestWithParam<Forwarding> {};

TEST_P(ClientAddress, IsPickedFromTheRightPastTrustedProxiesOnly) {
    const AddressRanges trusted = {"10.0.0.0/8", "192.0.2.7", "2001:db8:1::/48"};
    const Forwarding& f = GetParam();
    std::optional<std::string_view> header;
    if (f.forwarded_for) header = *f.forwarded_for;
    EXPECT_EQ(pick_client_address(f.peer, header, trusted), f.client)
        << "peer " << f.peer << ", X-Forwarded-For " << f.forwarded_for.value_or("(none)");
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ClientAddress,
    ::testing::Values(
        // Untrusted peers: the header is theirs to invent, so it is not read.
        Forwarding{"UntrustedPeerIsTheClient", "203.0.113.9", "198.51.100.1", "203.0.113.9"},
        Forwarding{"UntrustedPeerNamingATrustedProxy", "203.0.113.9", "10.0.0.1", "203.0.113.9"},
        Forwarding{"UntrustedIpv6PeerNextToATrustedRange", "2001:db8:2::5", "198.51.100.1",
                   "2001:db8:2::5"},
        // A trusted proxy without a usable header is its own client.
        Forwarding{"TrustedPeerWithoutHeader", "10.0.0.2", std::nullopt, "10.0.0.2"},
        Forwarding{"TrustedPeerWithBlankHeader", "10.0.0.2", " ", "10.0.0.2"},
        // The entry the proxy appended is the client, whatever the client wrote before it.
        Forwarding{"OneForwardedClient", "10.0.0.2", "198.51.100.1", "198.51.100.1"},
        Forwarding{"ForgedEntryLeftOfTheClient", "10.0.0.2", "203.0.113.50, 198.51.100.1",
                   "198.51.100.1"},
        Forwarding{"ForgedTrustedLookingEntry", "10.0.0.2", "10.0.0.5, 198.51.100.1",
                   "198.51.100.1"},
        Forwarding{"GarbageLeftOfTheClientIsNeverRead", "10.0.0.2", "not an address, 198.51.100.1",
                   "198.51.100.1"},
        // Chains of proxies: trusted hops are skipped from the right.
        Forwarding{"ChainOfTrustedProxies", "10.0.0.2", "198.51.100.1, 192.0.2.7, 10.1.2.3",
                   "198.51.100.1"},
        Forwarding{"ForgedEntryBeforeAChain", "10.0.0.2", "203.0.113.50, 198.51.100.1, 10.9.9.9",
                   "198.51.100.1"},
        Forwarding{"AnUntrustedHopStopsTheWalk", "10.0.0.2", "198.51.100.1, 203.0.113.4",
                   "203.0.113.4"},
        Forwarding{"EveryHopTrustedGivesTheFirst", "10.0.0.2", "10.0.0.8, 10.0.0.9", "10.0.0.8"},
        Forwarding{"SpacesAndTabsAroundEntries", "10.0.0.2", " 198.51.100.1 ,\t10.0.0.3 ",
                   "198.51.100.1"},
        // IPv6 on either side; the client in its usual written form.
        Forwarding{"Ipv6ClientThroughIpv4Proxy", "10.0.0.2", "2001:DB8:ffff:0::1",
                   "2001:db8:ffff::1"},
        Forwarding{"Ipv6ProxyChain", "2001:db8:1::5", "198.51.100.1, 2001:db8:1::9",
                   "198.51.100.1"},
        Forwarding{"DualStackPeerInAnIpv4Range", "::ffff:10.0.0.2", "198.51.100.1", "198.51.100.1"},
        // A malformed entry where the client should be: the peer, never a guess.
        Forwarding{"EntryWithPort", "10.0.0.2", "198.51.100.1:4711", "10.0.0.2"},
        Forwarding{"BracketedIpv6", "10.0.0.2", "[2001:db8::1]", "10.0.0.2"},
        Forwarding{"Unknown", "10.0.0.2", "unknown", "10.0.0.2"},
        Forwarding{"EmptyPlaceInTheChain", "10.0.0.2", "198.51.100.1,, 10.0.0.3", "10.0.0.2"},
        Forwarding{"TrailingComma", "10.0.0.2", "198.51.100.1,", "10.0.0.2"},
        Forwarding{"MalformedHopRightOfTheClient", "10.0.0.2", "198.51.100.1, 10.0.0.300",
                   "10.0.0.2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The service behind a proxy on 127.0.0.1 (the test's default client address); clients bound
// to other loopback addresses reach it directly, untrusted.
class BehindProxy : public ServiceTest {
  protected:
    std::vector<std::string> service_args() const override {
        return {"--trusted-proxy", "127.0.0.1"};
    }
    static HttpResult sign_in(HttpClient& from, const std::string& forwarded_for,
                              const std::string& password) {
        HttpClient::Headers headers;
        if (!forwarded_for.empty()) headers.emplace_back("X-Forwarded-For", forwarded_for);
        return from.request("POST", "/api/login",
                            nlohmann::json{{"username", "agent2"}, {"password", password}}.dump(),
                            "application/json", "", headers);
    }
};

TEST_F(BehindProxy, SignInLocksTheForwardedClientNotTheProxy) {
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(sign_in(http(), "198.51.100.7", "guess").status, 400) << i;
    auto locked = sign_in(http(), "198.51.100.7", "guess");
    EXPECT_EQ(locked.status, 429) << locked.body;
    EXPECT_EQ(sign_in(http(), "198.51.100.7", "agent123").status, 429);
    EXPECT_EQ(sign_in(http(), "203.0.113.1, 198.51.100.7", "agent123").status, 429)
        << "a client writing another address before its own is still itself";

    auto other = sign_in(http(), "198.51.100.8", "agent123");
    EXPECT_EQ(other.status, 200) << "another client of the same proxy signs in: " << other.body;
    auto proxy_itself = sign_in(http(), "", "agent123");
    EXPECT_EQ(proxy_itself.status, 200) << proxy_itself.body;

    auto st = db().query("SELECT address FROM audit_log WHERE path = '/api/login' ORDER BY id");
    std::vector<std::string> addresses;
    while (st.step())
        addresses.push_back(st.text(0));
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses.front(), "198.51.100.7");
    EXPECT_EQ(addresses.back(), "127.0.0.1");
}

TEST_F(BehindProxy, AnUntrustedPeersForwardedForIsIgnored) {
    HttpClient direct(service().base_url(), "127.0.0.2");
    // Each guess claims another client; were the header believed, nothing would lock.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(sign_in(direct, "198.51.100." + std::to_string(i), "guess").status, 400) << i;
    EXPECT_EQ(sign_in(direct, "198.51.100.4", "guess").status, 429);
    EXPECT_EQ(sign_in(direct, "198.51.100.9", "agent123").status, 429)
        << "the lock is on the peer, whatever it claims";
    EXPECT_EQ(sign_in(http(), "198.51.100.9", "agent123").status, 200)
        << "the client the untrusted peer named is not locked";
}

TEST_F(BehindProxy, MetricsAreAllowedByTheForwardedClientsAddress) {
    HttpClient::Headers outside = {{"X-Forwarded-For", "198.51.100.7"}};
    HttpClient::Headers loopback = {{"X-Forwarded-For", "127.0.0.5"}};
    EXPECT_EQ(http().request("GET", "/metrics", "", "", "", outside).status, 403)
        << "a proxy on an allowed address does not open metrics to everyone behind it";
    EXPECT_EQ(http().request("GET", "/metrics", "", "", "", loopback).status, 200);
}

} // namespace
} // namespace yanchu::test
