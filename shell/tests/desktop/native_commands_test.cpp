// The waiting-count tooltip and the argument checks of the native commands.
#include "core/native_commands.hpp"
#include "core/tray_tooltip.hpp"
#include "desktop_fakes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace yanchu {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Each step checks the pure tooltip text and then the tray after the same count goes through
// set_tray_badge, up to the largest 32-bit count, 4294967295.
TEST(WaitingCountTooltip, FollowsTheCountAndReturnsToThePlainName) {
    struct Step {
        std::uint32_t count;
        const char* tooltip;
    };
    const Step steps[] = {
        {0, "砚川云坐席端"},
        {1, "砚川云坐席端 · 1 个排队会话"},
        {12345, "砚川云坐席端 · 12345 个排队会话"},
        {0, "砚川云坐席端"},
        {4294967295u, "砚川云坐席端 · 4294967295 个排队会话"},
    };
    testing::FakeDesktop desktop;
    for (const Step& step : steps) {
        EXPECT_EQ(waiting_count_tooltip(step.count), step.tooltip);
        // The count is placed into the JSON arguments as an unsigned 32-bit number, just as a
        // valid page value would parse.
        run_native_command(desktop.services, "set_tray_badge", {{"count", step.count}});
        EXPECT_EQ(desktop.trays.tray->tooltip, step.tooltip) << "after count " << step.count;
    }
}

TEST(WaitingCountTooltip, SeparatorIsSpaceMiddleDotSpace) {
    // The literal is split before "3" because a hex escape takes every following hex digit: \x203
    // would be read as one escape.
    EXPECT_EQ(waiting_count_tooltip(3), "砚川云坐席端\x20\xC2\xB7\x20"
                                        "3\x20个排队会话");
}

// One bad-argument case, named for the test output, paired with the argument its rejection must
// name.
struct BadArguments {
    const char* name;
    const char* command;
    const char* args;     // JSON as the page would send it
    const char* argument; // the argument the rejection must name
};

// Lets gtest print a failing case by its name rather than by its bytes.
std::ostream& operator<<(std::ostream& out, const BadArguments& c) {
    return out << c.name;
}

// A whole-valued float (3.0), a differently cased key, a number past 4294967295, null, a boolean
// and a non-object are all rejected as count errors.
const BadArguments kBadArguments[] = {
    {"count_negative", "set_tray_badge", R"({"count": -1})", "count"},
    {"count_fraction", "set_tray_badge", R"({"count": 2.5})", "count"},
    {"count_whole_float", "set_tray_badge", R"({"count": 3.0})", "count"},
    {"count_text", "set_tray_badge", R"({"count": "3"})", "count"},
    {"count_missing", "set_tray_badge", R"({})", "count"},
    {"count_other_name", "set_tray_badge", R"({"Count": 3})", "count"},
    {"count_too_large", "set_tray_badge", R"({"count": 4294967296})", "count"},
    {"count_null", "set_tray_badge", R"({"count": null})", "count"},
    {"count_boolean", "set_tray_badge", R"({"count": true})", "count"},
    {"arguments_not_an_object", "set_tray_badge", R"([3])", "count"},
    {"notify_without_body", "notify", R"({"title": "t"})", "body"},
    {"notify_without_title", "notify", R"({"body": "b"})", "title"},
    {"notify_title_number", "notify", R"({"title": 1, "body": "b"})", "title"},
    {"notify_body_null", "notify", R"({"title": "t", "body": null})", "body"},
};

class CommandArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(CommandArguments, AreRejectedNamingArgumentAndCommandAndChangeNothing) {
    const BadArguments& c = GetParam();
    testing::FakeDesktop desktop;
    const CommandAnswer answer =
        run_native_command(desktop.services, c.command, json::parse(c.args));

    const auto* rejected = std::get_if<CommandRejected>(&answer);
    ASSERT_NE(rejected, nullptr);
    // Both the argument and the command must appear in backticks inside the rejection reason.
    EXPECT_THAT(rejected->reason, HasSubstr(std::string("`") + c.argument + "`"));
    EXPECT_THAT(rejected->reason, HasSubstr(std::string("`") + c.command + "`"));
    // An empty log and the untouched plain tooltip show that a rejected command reached no desktop
    // service.
    EXPECT_TRUE(desktop.log().empty());
    EXPECT_EQ(desktop.trays.tray->tooltip, "砚川云坐席端");
}

INSTANTIATE_TEST_SUITE_P(Table, CommandArguments, ::testing::ValuesIn(kBadArguments),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandArguments, LargestCountIsAccepted) {
    testing::FakeDesktop desktop;
    // 4294967295 is the upper edge that count_too_large steps one past, and it must resolve with a
    // null value.
    const auto answer = run_native_command(desktop.services, "set_tray_badge",
                                           json::parse(R"({"count": 4294967295})"));
    ASSERT_TRUE(std::holds_alternative<CommandResolved>(answer));
    EXPECT_TRUE(std::get<CommandResolved>(answer).value.is_null());
}

} // namespace
} // namespace yanchu
