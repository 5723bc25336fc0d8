// The real executable in a private X server: its one window, the front end booting in the
// web view, local storage across a restart, and the exit status of a context that fails.
#include "loopback_server.hpp"
#include "x_session.hpp"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace yanchu::testing {
namespace {

using namespace std::chrono_literals;

const std::string kTitle = "砚川云管理端";
// Generous: under a loaded machine a cold WebKit start takes many seconds.
constexpr auto kStartUp = 60s;

std::vector<std::string> launch(const std::string& executable,
                                std::vector<std::string> arguments = {}) {
    // A session bus of its own keeps launches of different tests from finding each other.
    std::vector<std::string> argv;
    if (access("/usr/bin/dbus-run-session", X_OK) == 0) argv = {"/usr/bin/dbus-run-session", "--"};
    argv.push_back(executable);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

class ShellWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server_.ok()) << "Xvfb did not start";
        home_ = make_temp_folder();
        ASSERT_FALSE(home_.empty());
    }
    void TearDown() override {
        if (!home_.empty()) std::filesystem::remove_all(home_);
    }

    std::optional<TopLevel> wait_for_window(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& top : top_levels(server_.display()))
                if (top.title == kTitle && top.viewable) return top;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    XServer server_;
    std::string home_;
};

TEST_F(ShellWindow, OpensItsOneWindowCentredWithTitleAndSize) {
    Program shell(launch(YANCHU_DESKTOP_EXECUTABLE), shell_environment(server_, home_));
    const auto window = wait_for_window(kStartUp);
    ASSERT_TRUE(window) << "no window titled " << kTitle << "\n" << shell.error_output();

    EXPECT_EQ(window->width, 1440);
    EXPECT_EQ(window->height, 900);
    EXPECT_EQ(window->min_width, 1200);
    EXPECT_EQ(window->min_height, 760);
    // Centred on the 1920x1080 screen.
    EXPECT_EQ(window->x, (1920 - 1440) / 2);
    EXPECT_EQ(window->y, (1080 - 900) / 2);

    std::this_thread::sleep_for(2s); // time for a stray second window to appear
    int shown = 0;
    for (const auto& top : top_levels(server_.display()))
        if (top.viewable && top.width > 1 && top.pid &&
            (top.title == kTitle || top.title == "yanchu-desktop"))
            ++shown;
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(shell.wait_for_exit(0ms)) << "the shell ended: " << shell.error_output();
}

// The platform has no application menu bar; its close-window and quit entries are Ctrl+W
// and Ctrl+Q.
TEST_F(ShellWindow, CtrlWIsACloseRequestThatHidesTheWindow) {
    Program shell(launch(YANCHU_DESKTOP_EXECUTABLE), shell_environment(server_, home_));
    const auto window = wait_for_window(kStartUp);
    ASSERT_TRUE(window) << shell.error_output();
    std::this_thread::sleep_for(1s); // let the page settle before typing

    server_.press_ctrl(window->id, "w");
    bool hidden = false;
    for (int i = 0; i < 50 && !hidden; ++i) {
        std::this_thread::sleep_for(100ms);
        hidden = true;
        for (const auto& top : top_levels(server_.display()))
            if (top.id == window->id && top.viewable) hidden = false;
    }
    EXPECT_TRUE(hidden) << "Ctrl+W left the window shown";
    EXPECT_FALSE(shell.wait_for_exit(1s)) << "closing the window ended the process";
}

TEST_F(ShellWindow, CtrlQEndsTheProcessWithStatus0) {
    Program shell(launch(YANCHU_DESKTOP_EXECUTABLE), shell_environment(server_, home_));
    const auto window = wait_for_window(kStartUp);
    ASSERT_TRUE(window) << shell.error_output();
    std::this_thread::sleep_for(1s);

    server_.press_ctrl(window->id, "q");
    EXPECT_EQ(shell.wait_for_exit(20s), 0) << shell.error_output();
}

TEST_F(ShellWindow, FrontEndBootsAndItsGuardSendsASignedOutUserToSignIn) {
    Program shell(launch(YANCHU_DESKTOP_TESTBUILD, {"--probe"}), shell_environment(server_, home_));
    const auto loaded = shell.wait_for_line("dom-content-loaded ", kStartUp);
    ASSERT_TRUE(loaded) << shell.error_output();

    // No token is stored, so the route /admin/dashboard behind /admin sends the user to the
    // console's sign-in page, carrying where they wanted to go.
    std::optional<std::string> signed_out;
    const auto deadline = std::chrono::steady_clock::now() + kStartUp;
    while (!signed_out && std::chrono::steady_clock::now() < deadline) {
        auto uri = shell.wait_for_line("uri ", 1s);
        for (const auto& line : shell.lines())
            if (line.starts_with("uri yanchu://localhost/admin/login?redirect="))
                signed_out = line.substr(4);
    }
    ASSERT_TRUE(signed_out) << "the page never reached the sign-in route; lines:\n"
                            << ::testing::PrintToString(shell.lines()) << shell.error_output();
    EXPECT_NE(signed_out->find("dashboard"), std::string::npos) << *signed_out;

    const auto title = shell.wait_for_line("title ", 10s);
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->empty());
}

TEST_F(ShellWindow, LocalStorageSurvivesARestart) {
    {
        Program first(
            launch(YANCHU_DESKTOP_TESTBUILD,
                   {"--probe", "--eval",
                    "localStorage.setItem('ycy_desktop_api', 'http://10.0.0.5:8000'); 'stored'",
                    "--quit-after-eval"}),
            shell_environment(server_, home_));
        ASSERT_EQ(first.wait_for_line("eval ", kStartUp), "stored") << first.error_output();
        ASSERT_EQ(first.wait_for_exit(20s), 0) << first.error_output();
    }
    Program second(launch(YANCHU_DESKTOP_TESTBUILD,
                          {"--probe", "--eval", "String(localStorage.getItem('ycy_desktop_api'))",
                           "--quit-after-eval"}),
                   shell_environment(server_, home_));
    EXPECT_EQ(second.wait_for_line("eval ", kStartUp), "http://10.0.0.5:8000")
        << second.error_output();
    EXPECT_TRUE(std::filesystem::exists(home_ + "/data/com.yanchucloud.admin.desktop"));
}

TEST_F(ShellWindow, PageIsASecureContextThatCallsTheBackendOnLoopbackWithCors) {
    // A call with an Authorization header needs a CORS preflight from the shell's origin.
    LoopbackServer backend;
    ASSERT_GT(backend.port(), 0);
    const std::string call =
        "fetch('http://127.0.0.1:" + std::to_string(backend.port()) +
        "/api/ping', {headers: {Authorization: 'Bearer t'}})"
        ".then(r => r.json()).then(j => document.title = 'answer: ' + j.answer)"
        ".catch(e => document.title = 'failed: ' + e);"
        // The page is a secure context with media capture (voice messages).
        "[window.isSecureContext, typeof navigator.mediaDevices?.getUserMedia].join(' ')";
    Program shell(launch(YANCHU_DESKTOP_TESTBUILD, {"--probe", "--eval", call}),
                  shell_environment(server_, home_));
    ASSERT_EQ(shell.wait_for_line("eval ", kStartUp), "true function") << shell.error_output();
    EXPECT_EQ(shell.wait_for_line("title answer:", 20s), " from the backend")
        << ::testing::PrintToString(shell.lines());

    const auto requests = backend.requests();
    EXPECT_NE(
        std::find(requests.begin(), requests.end(), "OPTIONS /api/ping origin=yanchu://localhost"),
        requests.end())
        << ::testing::PrintToString(requests);
    EXPECT_NE(
        std::find(requests.begin(), requests.end(), "GET /api/ping origin=yanchu://localhost"),
        requests.end())
        << ::testing::PrintToString(requests);
}

TEST_F(ShellWindow, ContextThatFailsToBuildEndsWith101BeforeAnyWindow) {
    // Watch the root window for any window being created while the program runs.
    server_.watch_for_new_windows();

    // Started directly: a session bus daemon would add its own lines to standard error.
    Program shell({YANCHU_DESKTOP_TESTBUILD, "--fail-context"}, shell_environment(server_, home_));
    ASSERT_EQ(shell.wait_for_exit(kStartUp), 101) << shell.error_output();

    const auto errors = shell.error_output();
    EXPECT_NE(errors.find("generated context failed during its creation"), std::string::npos)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;

    EXPECT_EQ(server_.new_windows(), 0) << "a window appeared before the process ended";
}

} // namespace
} // namespace yanchu::testing
