// Every event the shell reacts to, with the effects it must have on the window, the tray,
// the notifier and the application, including when the window or the tray is gone.
#include "core/desktop_handlers.hpp"
#include "core/native_commands.hpp"
#include "desktop_fakes.hpp"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace yanchu {
namespace {

using testing::EffectLog;
using ::testing::ElementsAreArray;
using testing::FakeDesktop;

// What a native command answered, as one line: "null", or "rejected: <reason>".
std::string answer_line(const CommandAnswer& answer) {
    // A CommandRejected becomes "rejected: <reason>"; any other answer is the resolved JSON value
    // dumped, so a null result reads "null".
    if (const auto* rejected = std::get_if<CommandRejected>(&answer))
        return "rejected: " + rejected->reason;
    return std::get<CommandResolved>(answer).value.dump();
}

// One table row. Before event runs, window_present and tray_present being false remove the main
// window or the tray. Then effects must equal the whole log in order. answer stays empty for
// non-commands because their lambdas return "".
struct EventCase {
    std::string name;
    std::function<std::string(FakeDesktop&)> event; // returns an answer line for commands
    bool window_present = true;
    bool tray_present = true;
    EffectLog effects;
    std::string answer = ""; // expected answer line, for commands
};

// Lets gtest print a failing row by its name instead of by its bytes.
std::ostream& operator<<(std::ostream& out, const EventCase& c) {
    return out << c.name;
}

// Fires one tray event from the tray with id "main-tray"; the button and state decide whether the
// window is shown.
std::function<std::string(FakeDesktop&)> tray(TrayEventKind kind, MouseButton button,
                                              ButtonState state) {
    return [=](FakeDesktop& d) {
        on_tray_event(d.app, TrayEvent{kind, button, state, "main-tray"});
        return std::string{};
    };
}

std::function<std::string(FakeDesktop&)> menu(std::string item) {
    return [=](FakeDesktop& d) {
        on_menu_event(d.app, item);
        return std::string{};
    };
}

// Sends the event to a FakeWindow made here with the given label, not to the app's main window.
// That is why a "main" close request still logs "main.hide" when app.main has been reset. The
// answer reports whether the handler set close_prevented.
std::function<std::string(FakeDesktop&)>
close_request(std::string label, WindowEvent::Kind kind = WindowEvent::Kind::CloseRequested) {
    return [=](FakeDesktop& d) {
        testing::FakeWindow window(label, d.log());
        WindowEvent event{kind};
        on_window_event(d.app, window, event);
        return std::string(event.close_prevented ? "close stopped" : "close allowed");
    };
}

// Runs the named command through run_native_command with the desktop's services and turns its
// answer into a line.
std::function<std::string(FakeDesktop&)> command(std::string name, nlohmann::json args) {
    return [=](FakeDesktop& d) { return answer_line(run_native_command(d.services, name, args)); };
}

// The full sequence for bringing the main window forward: show, then restore, then focus.
const EffectLog kShowMain{"main.show", "main.restore", "main.focus"};
const EffectLog kNothing{};

// Each row lists the complete expected log. An empty log (kNothing) means the handler must do
// nothing at all; for example, only a left-button release shows the window.
const EventCase kEvents[] = {
    {"show_main",
     [](FakeDesktop& d) {
         show_main(d.app);
         return std::string{};
     },
     true, true, kShowMain},
    {"show_main_without_window",
     [](FakeDesktop& d) {
         show_main(d.app);
         return std::string{};
     },
     false, true, kNothing},

    {"tray_left_release", tray(TrayEventKind::Click, MouseButton::Left, ButtonState::Up), true,
     true, kShowMain},
    {"tray_left_release_without_window",
     tray(TrayEventKind::Click, MouseButton::Left, ButtonState::Up), false, true, kNothing},
    {"tray_left_press", tray(TrayEventKind::Click, MouseButton::Left, ButtonState::Down), true,
     true, kNothing},
    {"tray_right_release", tray(TrayEventKind::Click, MouseButton::Right, ButtonState::Up), true,
     true, kNothing},
    {"tray_middle_release", tray(TrayEventKind::Click, MouseButton::Middle, ButtonState::Up), true,
     true, kNothing},
    {"tray_left_double_click", tray(TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up),
     true, true, kNothing},
    {"tray_pointer_enter", tray(TrayEventKind::Enter, MouseButton::Left, ButtonState::Up), true,
     true, kNothing},
    {"tray_pointer_move", tray(TrayEventKind::Move, MouseButton::Left, ButtonState::Up), true, true,
     kNothing},
    {"tray_pointer_leave", tray(TrayEventKind::Leave, MouseButton::Left, ButtonState::Up), true,
     true, kNothing},

    {"menu_show", menu("show"), true, true, kShowMain},
    {"menu_show_without_window", menu("show"), false, true, kNothing},
    {"menu_quit", menu("quit"), true, true, {"exit 0"}},
    {"menu_quit_without_window", menu("quit"), false, false, {"exit 0"}},
    {"menu_unknown_item", menu("Show"), true, true, kNothing},

    {"close_request_of_main_hides_it",
     close_request("main"),
     true,
     true,
     {"main.hide"},
     "close stopped"},
    {"close_request_of_main_hides_even_when_lookup_fails",
     close_request("main"),
     false,
     true,
     {"main.hide"},
     "close stopped"},
    {"close_request_of_another_window", close_request("mainx"), true, true, kNothing,
     "close allowed"},
    {"other_event_of_main", close_request("main", WindowEvent::Kind::Other), true, true, kNothing,
     "close allowed"},

    {"second_launch_shows_and_focuses_without_restoring",
     [](FakeDesktop& d) {
         // The arguments and working directory have no effect here; a second launch logs show and
         // focus but no restore.
         on_second_launch(d.app, {"--anything", "/tmp/file"}, "/somewhere");
         return std::string{};
     },
     true,
     true,
     {"main.show", "main.focus"}},
    {"second_launch_without_window",
     [](FakeDesktop& d) {
         on_second_launch(d.app, {}, "");
         return std::string{};
     },
     false, true, kNothing},

    {"notify",
     command("notify", {{"title", "新会话"}, {"body", "访客正在排队"}}),
     true,
     true,
     {"notify 新会话|访客正在排队"},
     "null"},
    {"notify_with_empty_texts",
     command("notify", {{"title", ""}, {"body", ""}}),
     true,
     true,
     {"notify |"},
     "null"},
    {"notify_without_window",
     command("notify", {{"title", "t"}, {"body", "b"}}),
     false,
     false,
     {"notify t|b"},
     "null"},
    {"set_tray_badge",
     command("set_tray_badge", {{"count", 3}}),
     true,
     true,
     {"tooltip 砚川云坐席端 · 3 个排队会话"},
     "null"},
    {"set_tray_badge_without_tray", command("set_tray_badge", {{"count", 3}}), true, false,
     kNothing, "null"},
    {"quit", command("quit", nlohmann::json::object()), true, true, {"exit 0"}, "null"},
    {"quit_ignores_arguments", command("quit", {{"status", 3}}), false, false, {"exit 0"}, "null"},
    {"unknown_command", command("Quit", nlohmann::json::object()), true, true, kNothing,
     "rejected: command Quit not found"},
    {"internal_operation_is_not_a_command", command("show_main", nlohmann::json::object()), true,
     true, kNothing, "rejected: command show_main not found"},
};

// Parameterised over kEvents, so each row runs against its own fresh FakeDesktop.
class DesktopEvents : public ::testing::TestWithParam<EventCase> {};

TEST_P(DesktopEvents, HaveExactlyTheirEffects) {
    const EventCase& c = GetParam();
    FakeDesktop desktop;
    // Removal happens before the event, so handlers meet a registry or tray lookup that returns
    // null.
    if (!c.window_present) desktop.app.main.reset();
    if (!c.tray_present) desktop.trays.tray.reset();

    const std::string answer = c.event(desktop);

    // ElementsAreArray checks count and order, so an extra or reordered effect fails the row.
    EXPECT_THAT(desktop.log(), ElementsAreArray(c.effects));
    EXPECT_EQ(answer, c.answer);
}

// Test names are taken from the rows, so every name must be unique and made only of identifier
// characters.
INSTANTIATE_TEST_SUITE_P(Table, DesktopEvents, ::testing::ValuesIn(kEvents),
                         [](const auto& info) { return info.param.name; });

// With every window call failing, show_main still tries show, restore and focus. The second launch
// still tries show and focus, which makes five entries in all.
TEST(DesktopEvents, WindowFailuresDoNotStopTheLaterSteps) {
    FakeDesktop desktop;
    desktop.app.main->failing = true;
    show_main(desktop.app);
    on_second_launch(desktop.app, {}, "");
    EXPECT_THAT(desktop.log(),
                ElementsAreArray<std::string>(
                    {"main.show", "main.restore", "main.focus", "main.show", "main.focus"}));
}

} // namespace
} // namespace yanchu
