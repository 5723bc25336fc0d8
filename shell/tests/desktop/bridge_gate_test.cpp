// The checks on messages from the page: the per-launch token, the page's origin, and which
// addresses link interception may hand to the system.
#include "config/compiled_configuration.hpp"
#include "core/bridge_messages.hpp"
#include "core/external_links.hpp"
#include "core/navigation_policy.hpp"
#include "core/permissions.hpp"
#include "desktop_fakes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace yanchu {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// 32 characters long. The wrong_token row changes only the last character and short_token is a
// prefix, so both rejections need the whole value compared.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOrigin = "yanchu://localhost";
// One gate shared by every test. It holds only token and origin, and each answer function takes
// the sending page's URI separately.
const BridgeGate kGate{kToken, kOrigin};
// What the shell itself uses: the compiled-in configuration's schemes for the main window.
const std::span<const std::string_view> kSchemes =
    opener_schemes_for(compiled_configuration(), "main");

// An answer is a variant; any alternative other than CommandRejected counts as accepted here,
// whatever it carries.
bool rejected(const CommandAnswer& answer) {
    return std::holds_alternative<CommandRejected>(answer);
}

// One row of the gate table: the URI of the page that sent the message, the raw message text, and
// whether quit should run.
struct GateCase {
    const char* name;
    const char* page_uri;
    const char* message;
    bool runs;
};

// Prints only the case name, so a gtest failure names the row instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const GateCase& c) {
    return out << c.name;
}

// Each rejected row changes one thing from own_page_with_token: the token's value, length,
// presence or type, the page's origin (a host that only starts with localhost, or no URI at all),
// or the message's shape.
const GateCase kGateCases[] = {
    {"own_page_with_token", "yanchu://localhost/admin",
     R"({"token":"0123456789abcdef0123456789abcdef","command":"quit"})", true},
    {"own_root_page", "yanchu://localhost/",
     R"({"token":"0123456789abcdef0123456789abcdef","command":"quit","args":{}})", true},
    {"wrong_token", "yanchu://localhost/admin",
     R"({"token":"0123456789abcdef0123456789abcdee","command":"quit"})", false},
    {"short_token", "yanchu://localhost/admin", R"({"token":"0123","command":"quit"})", false},
    {"no_token", "yanchu://localhost/admin", R"({"command":"quit"})", false},
    {"token_not_text", "yanchu://localhost/admin", R"({"token":1,"command":"quit"})", false},
    {"foreign_page", "https://example.com/admin",
     R"({"token":"0123456789abcdef0123456789abcdef","command":"quit"})", false},
    {"look_alike_host", "yanchu://localhost.example.com/admin",
     R"({"token":"0123456789abcdef0123456789abcdef","command":"quit"})", false},
    {"no_page", "", R"({"token":"0123456789abcdef0123456789abcdef","command":"quit"})", false},
    {"not_json", "yanchu://localhost/admin", "quit", false},
    {"not_an_object", "yanchu://localhost/admin", R"(["quit"])", false},
};

class BridgeGateCases : public ::testing::TestWithParam<GateCase> {};

TEST_P(BridgeGateCases, OnlyTheShellsOwnTopFrameReachesTheCommands) {
    const GateCase& c = GetParam();
    // A fresh fake per case, so the log holds only what this message caused.
    testing::FakeDesktop desktop;
    const CommandAnswer answer =
        answer_command_message(desktop.services, kGate, c.page_uri, c.message);
    // An accepted quit must reach the services exactly once as exit 0. A rejected message must
    // leave the log empty, so rejection happens before any service call.
    if (c.runs) {
        EXPECT_FALSE(rejected(answer));
        EXPECT_THAT(desktop.log(), ElementsAre("exit 0"));
    } else {
        EXPECT_TRUE(rejected(answer));
        EXPECT_THAT(desktop.log(), IsEmpty());
    }
}

// Each row's name becomes the test's suffix. gtest needs these to be unique and made of letters,
// digits or underscores, which every row name is.
INSTANTIATE_TEST_SUITE_P(Table, BridgeGateCases, ::testing::ValuesIn(kGateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What JSON.stringify writes for a notification body cut after the first half of an emoji: the
// call still shows the notification, with U+FFFD for the lost half; whole pairs stay as sent.
struct SurrogateCase {
    const char* name;
    const char* body_json; // the body as it stands in the message
    const char* shown;     // the body the notifier gets, UTF-8
};

std::ostream& operator<<(std::ostream& out, const SurrogateCase& c) {
    return out << c.name;
}

const SurrogateCase kSurrogateCases[] = {
    {"high_half_at_the_end", R"("李四：abc\ud83d")", "李四：abc\xEF\xBF\xBD"},
    {"low_half_alone", R"("\ude00x")", "\xEF\xBF\xBDx"},
    {"two_high_halves", R"("\ud83d\ud83d")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"whole_pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
    {"escaped_backslash_before_u", R"("\\ud83d")", "\\ud83d"},
    {"plain_escapes", R"("a\u00e9\n\"")", "a\xC3\xA9\n\""},
};

class NotificationSurrogates : public ::testing::TestWithParam<SurrogateCase> {};

// Wraps each body in a notify command with a fixed title and the shared token, sent from the
// shell's own page.
TEST_P(NotificationSurrogates, HalfAnEmojiNeverLosesTheNotification) {
    const SurrogateCase& c = GetParam();
    testing::FakeDesktop desktop;
    // The body is spliced in raw rather than built with nlohmann::json, so its escapes reach the
    // parser exactly as written in the table.
    const std::string message = std::string(R"({"token":")") + std::string(kToken) +
                                R"(","command":"notify","args":{"title":"新消息","body":)" +
                                c.body_json + "}}";
    const CommandAnswer answer =
        answer_command_message(desktop.services, kGate, "yanchu://localhost/admin", message);
    EXPECT_FALSE(rejected(answer)) << message;
    // Exactly one entry: notify, the title, a bar, then the body as decoded from JSON and written
    // as UTF-8.
    EXPECT_THAT(desktop.log(), ElementsAre(std::string("notify 新消息|") + c.shown));
}

INSTANTIATE_TEST_SUITE_P(Table, NotificationSurrogates, ::testing::ValuesIn(kSurrogateCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct OpenCase {
    const char* address;
    bool opened;
};

// Uses the compiled-in schemes (http, https, mailto, tel, as pinned below). The rejected rows
// cover other schemes, the shell's own scheme, and malformed web addresses: no slashes, an empty
// host, or a space in the host.
TEST(LinkInterception, HandsOnlyWebMailAndTelephoneAddressesToTheOpener) {
    const OpenCase cases[] = {
        {"https://example.com/a?b=c#d", true},
        {"http://example.com", true},
        {"mailto:someone@example.com", true},
        {"tel:+86-10-1234-5678", true},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<p>x</p>", false},
        {"yanchu://localhost/admin", false},
        {"ftp://example.com/file", false},
        {"https:example.com", false},
        {"https:///path", false},
        {"https://exa mple.com", false},
        {"", false},
    };
    for (const OpenCase& c : cases) {
        // A fresh fake each iteration, so a wrong open from one address cannot show up in a later
        // row's log.
        testing::FakeDesktop desktop;
        // Built with nlohmann::json so every address, including ones with spaces or quotes, is
        // escaped as a JSON string.
        const std::string message = nlohmann::json{{"token", kToken}, {"open", c.address}}.dump();
        const auto answer =
            answer_open_message(desktop.opener, kGate, kSchemes, "yanchu://localhost/admin", message);
        // Acceptance and the opener call must agree: an accepted address is logged once and
        // verbatim, and a rejected one not at all.
        EXPECT_EQ(!rejected(answer), c.opened) << c.address;
        if (c.opened)
            EXPECT_THAT(desktop.log(), ElementsAre(std::string("open ") + c.address));
        else
            EXPECT_THAT(desktop.log(), IsEmpty()) << c.address;
    }
}

TEST(LinkInterception, ForeignPagesAndFramesWithoutTheTokenOpenNothing) {
    // One fake shared by both calls, so the empty log at the end shows neither call reached the
    // opener.
    testing::FakeDesktop desktop;
    const std::string with_token =
        nlohmann::json{{"token", kToken}, {"open", "https://example.com"}}.dump();
    // The correct token sent from a foreign page.
    EXPECT_TRUE(
        rejected(answer_open_message(desktop.opener, kGate, kSchemes, "https://evil.example/", with_token)));
    // The shell's own page, but the message carries no token.
    EXPECT_TRUE(rejected(answer_open_message(desktop.opener, kGate, kSchemes, "yanchu://localhost/admin",
                                             R"({"open":"https://example.com"})")));
    EXPECT_THAT(desktop.log(), IsEmpty());
}

// Only the scheme's case varies here; protocol_list shows the compiled-in schemes in lower case.
TEST(ExternalLinks, SchemesAreMatchedWithoutRegardToCase) {
    EXPECT_TRUE(is_openable_externally("HTTPS://example.com/", kSchemes));
    EXPECT_TRUE(is_openable_externally("MailTo:a@b.c", kSchemes));
}

// An origin is scheme, host and port with the path dropped, whether or not a path or trailing
// slash follows.
TEST(ExternalLinks, OriginOfAnAddress) {
    EXPECT_EQ(origin_of("yanchu://localhost/admin"), "yanchu://localhost");
    EXPECT_EQ(origin_of("http://localhost:5174/"), "http://localhost:5174");
    EXPECT_EQ(origin_of("http://localhost:5174"), "http://localhost:5174");
    // An address without an authority, or a relative path, yields an empty string.
    EXPECT_EQ(origin_of("mailto:a@b.c"), "");
    EXPECT_EQ(origin_of("/admin"), "");
}

// One navigation: its kind and target, whether the view may proceed, and whether the target goes
// to the opener instead.
struct NavigationCase {
    NavigationKind kind;
    const char* url;
    bool allow;
    bool opener;
};

TEST(NavigationGuard, KeepsTheMainViewOnTheShellOrigin) {
    using K = NavigationKind;
    // Main-frame loads stay only on the shell origin. Frame navigations proceed except for mailto
    // and tel, which go to the opener. Script-opened windows never open in the shell but hand
    // opener-scheme targets over. Link-opened windows neither open nor hand over. file,
    // javascript, blob and look-alike hosts are never handed over.
    const NavigationCase cases[] = {
        {K::FrameNavigation, "yanchu://localhost/admin/login", true, false},
        {K::FrameNavigation, "https://example.com/", true,
         false}, // may be a frame; checked when the main frame loads
        {K::FrameNavigation, "about:srcdoc", true, false},
        {K::FrameNavigation, "mailto:a@b.c", false, true},
        {K::FrameNavigation, "tel:110", false, true},
        {K::MainFrameLoad, "yanchu://localhost/admin", true, false},
        {K::MainFrameLoad, "https://example.com/", false, true},
        {K::MainFrameLoad, "http://example.com/", false, true},
        {K::MainFrameLoad, "file:///etc/passwd", false, false},
        {K::MainFrameLoad, "yanchu://localhost.example.com/", false, false},
        {K::ScriptNewWindow, "https://example.com/image.png", false, true},
        {K::ScriptNewWindow, "mailto:a@b.c", false, true},
        {K::ScriptNewWindow, "javascript:alert(1)", false, false},
        {K::ScriptNewWindow, "file:///etc/passwd", false, false},
        {K::ScriptNewWindow, "blob:yanchu://localhost/1234", false, false},
        {K::ScriptNewWindow, "yanchu://localhost/admin", false, false},
        // Link interception already handed over what it should; the rest opens nothing.
        {K::LinkNewWindow, "https://example.com/", false, false},
        {K::LinkNewWindow, "file:///etc/passwd", false, false},
    };
    for (const NavigationCase& c : cases) {
        // allow and hand_to_opener are checked separately, so "refused and handed over" is told
        // apart from "simply refused".
        const NavigationVerdict verdict = decide_navigation(c.kind, c.url, kOrigin, kSchemes);
        EXPECT_EQ(verdict.allow, c.allow) << c.url;
        EXPECT_EQ(verdict.hand_to_opener, c.opener) << c.url;
    }
}

// A configuration of its own: which window a permission names and what it grants decide
// what the shell hands to the system.
constexpr std::string_view kMain[] = {"main"};
// A label other than main, showing that a grant does not carry across windows.
constexpr std::string_view kOther[] = {"settings"};
// Grants match as whole strings; in exact_match_only, asking for the bare opener does not match
// opener:default.
constexpr std::string_view kWithOpener[] = {"window:default", "opener:default"};
constexpr std::string_view kNotificationsOnly[] = {"notification:default"};
// A bare scheme name; protocol_list renders it with a trailing colon.
constexpr std::string_view kWebOnly[] = {"https"};

// A permission set, the window asking and the grant asked for, with the expected answer.
struct GrantCase {
    const char* name;
    std::vector<Permission> permissions;
    std::string_view window;
    std::string_view grant;
    bool granted;
};

// is_granted needs one permission that names the window, case-sensitively, and lists the grant
// verbatim. In second_permission the match is found in the second entry. An empty set grants
// nothing.
TEST(PermissionSet, GrantsOnlyWhatAPermissionForThatWindowCarries) {
    const GrantCase cases[] = {
        {"granted", {{"main-window", kMain, kWithOpener}}, "main", "opener:default", true},
        {"other_grant", {{"main-window", kMain, kWithOpener}}, "main", "notification:default",
         false},
        {"other_window", {{"settings", kOther, kWithOpener}}, "main", "opener:default", false},
        {"exact_match_only", {{"main-window", kMain, kWithOpener}}, "main", "opener", false},
        {"window_label_case", {{"main-window", kMain, kWithOpener}}, "Main", "opener:default",
         false},
        {"second_permission",
         {{"notify", kMain, kNotificationsOnly}, {"links", kMain, kWithOpener}},
         "main",
         "opener:default",
         true},
        {"empty_set", {}, "main", "opener:default", false},
    };
    // The row name is streamed so a failure points at its case.
    for (const GrantCase& c : cases)
        EXPECT_EQ(is_granted(c.permissions, c.window, c.grant), c.granted) << c.name;
}

// Pins the compiled-in configuration the other tests rely on: notifications and four opener
// schemes for main, nothing for settings.
TEST(PermissionSet, TheCompiledInConfigurationGrantsTheMainWindowNotificationsAndItsSchemes) {
    const Configuration& configuration = compiled_configuration();
    EXPECT_TRUE(is_granted(configuration.permissions, "main", kNotificationGrant));
    // Each scheme is written with a colon and the schemes are joined by single spaces. This string
    // is what the url-opener facility puts into the link-interception script.
    EXPECT_EQ(protocol_list(opener_schemes_for(configuration, "main")), "http: https: mailto: tel:");
    EXPECT_TRUE(opener_schemes_for(configuration, "settings").empty());
}

// The scheme list alone gives nothing; the window must also hold opener:default.
TEST(PermissionSet, OpenerSchemesComeFromTheConfigurationAndNeedTheGrant) {
    const Permission no_opener[] = {{"main-window", kMain, kNotificationsOnly}};
    const Permission with_opener[] = {{"main-window", kMain, kWithOpener}};
    // A value-initialised configuration with only permissions and schemes set, independent of the
    // compiled-in one.
    Configuration configuration{};
    configuration.opener_schemes = kWebOnly;

    // main holds only the notification grant, so even https is withheld.
    configuration.permissions = no_opener;
    EXPECT_TRUE(opener_schemes_for(configuration, "main").empty());

    // Same scheme list, now with the opener grant, so only https passes.
    configuration.permissions = with_opener;
    const auto schemes = opener_schemes_for(configuration, "main");
    EXPECT_EQ(protocol_list(schemes), "https:");
    EXPECT_TRUE(is_openable_externally("https://example.com/", schemes));
    EXPECT_FALSE(is_openable_externally("http://example.com/", schemes));
    EXPECT_FALSE(is_openable_externally("mailto:a@b.c", schemes));
    // The navigation decision follows the schemes passed in: with mailto absent, a script window
    // to mailto is not handed over.
    EXPECT_EQ(decide_navigation(NavigationKind::ScriptNewWindow, "mailto:a@b.c", kOrigin, schemes)
                  .hand_to_opener,
              false);
    // An empty scheme list opens nothing, even https.
    EXPECT_FALSE(is_openable_externally("https://example.com/", {}));
}

} // namespace
} // namespace yanchu
