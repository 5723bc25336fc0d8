/*
 * Each test starts with a private home directory, a default URL handler that records addresses,
 * and a fake notification server, all set up in SetUp. A test that reads the tray calls
 * start_watcher before start_shell, because start_shell only waits for tray registration when a
 * watcher exists. The page is driven through the probe's RunScript, WindowState, ClickAt,
 * CloseWindow and Snapshot calls on the shell's bus name. The tray is read through the properties
 * of whatever item registered with the watcher. TearDown stops the shells before the fakes they
 * talk to, then deletes the home directory and drops the bus.
 */
#pragma once

// The fixture of the real-window tests: a started copy of the shell's test-probe build on the
// test's private bus and display, with a test StatusNotifierWatcher, a test notification
// server and a fake URL handler, and the calls that read the tray and script the page.
#include "session_fakes.hpp"

#include <fstream>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace yanchu::testing {

using nlohmann::json;

// The bus name the shell owns and the path and interface of its test probe; every probe call
// targets these three.
constexpr char kAppName[] = "com.yanchucloud.admin.desktop";
constexpr char kProbePath[] = "/com/yanchucloud/admin/TestProbe";
constexpr char kProbe[] = "com.yanchucloud.admin.TestProbe";
// The standard StatusNotifierItem and dbusmenu interface names used when reading the tray item.
constexpr char kItem[] = "org.kde.StatusNotifierItem";
constexpr char kMenu[] = "com.canonical.dbusmenu";

// A missing or unreadable file yields an empty string, so callers compare sizes or contents
// instead of checking for errors.
inline std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates the file or truncates an existing one.
inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

class DesktopShell : public ::testing::Test {
  protected:
    // A fatal assertion here makes gtest skip the test body, so tests never run without a bus.
    // home_ is a fresh temporary directory, and the URL handler files are written into it.
    void SetUp() override {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr) << "the window tests need a session bus";
        g_autofree char* home = g_dir_make_tmp("yanchu-desktop-XXXXXX", nullptr);
        home_ = home;
        install_fake_url_handler();
        notifications_ = std::make_unique<NotificationServerFake>(bus_);
    }

    // The shells go first, so no process is still using the fakes or the home directory when those
    // are removed.
    void TearDown() override {
        shell_.reset();
        second_.reset();
        watcher_.reset();
        notifications_.reset();
        g_autoptr(GFile) dir = g_file_new_for_path(home_.c_str());
        std::string command = "rm -rf '" + home_ + "'";
        (void)!system(command.c_str());
        if (bus_) g_object_unref(bus_);
    }

    // Every address the system's default handler is asked to open lands in opened.txt.
    void install_fake_url_handler() {
        for (const char* dir : {"/data", "/data/applications", "/config", "/cache", "/bin"})
            g_mkdir_with_parents((home_ + dir).c_str(), 0700);
        const std::string recorder = home_ + "/bin/record-url";
        // printf '%s\n' writes the address literally, one per line, with no escapes interpreted.
        write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_file() + "'\n");
        g_chmod(recorder.c_str(), 0755);
        write_file(
            home_ + "/data/applications/fake-handler.desktop",
            "[Desktop Entry]\nType=Application\nName=Fake handler\nNoDisplay=true\n"
            "Exec=" +
                recorder +
                " %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                "x-scheme-handler/tel;x-scheme-handler/file;x-scheme-handler/javascript;"
                "text/plain;text/html;\n");
        const std::string defaults =
            "[Default Applications]\n"
            "x-scheme-handler/http=fake-handler.desktop\nx-scheme-handler/"
            "https=fake-handler.desktop\n"
            "x-scheme-handler/mailto=fake-handler.desktop\nx-scheme-handler/"
            "tel=fake-handler.desktop\n"
            "x-scheme-handler/file=fake-handler.desktop\nx-scheme-handler/"
            "javascript=fake-handler.desktop\n"
            "text/plain=fake-handler.desktop\ntext/html=fake-handler.desktop\n";
        write_file(home_ + "/config/mimeapps.list", defaults);
        write_file(home_ + "/data/applications/mimeapps.list", defaults);
    }

    std::string opened_file() const { return home_ + "/opened.txt"; }

    // Must run before start_shell if the test needs the tray item to be registered.
    void start_watcher() { watcher_ = std::make_unique<StatusNotifierWatcherFake>(bus_); }

    // Starts the shell and waits until its page is loaded on the shell's own origin.
    void start_shell(const std::vector<std::string>& arguments = {}) {
        // The shell gets this test's home_, the shared display and the given extra arguments.
        shell_ = std::make_unique<ShellProcess>(home_, ShellProcess::Display::Shared, arguments);
        const bool ready = wait_until(
            [&] {
                auto state = call_on_bus(
                    bus_, kAppName, kProbePath, kProbe, "RunScript",
                    g_variant_new("(s)", "return location.href + ' ' + document.readyState;"),
                    2000);
                if (!state) return false;
                const char* text = nullptr;
                g_variant_get(state.reply, "(&s)", &text);
                const bool loaded = g_str_has_prefix(text, "\"yanchu://localhost/") &&
                                    g_str_has_suffix(text, " complete\"");
                g_variant_unref(state.reply);
                if (!loaded) g_usleep(100 * 1000);
                return loaded;
            },
            30000);
        ASSERT_TRUE(ready) << "the shell did not load its page";
        // The tray registers on its own schedule after the page loads, so the test also waits for
        // the watcher to list an item.
        if (watcher_) {
            ASSERT_TRUE(wait_until([&] { return !watcher_->items().empty(); }, 10000))
                << "the tray item did not register with the watcher";
        }
    }

    // Runs `body` as an async function in the main view and returns its JSON result.
    json run_script(const std::string& body) {
        auto result = call_on_bus(bus_, kAppName, kProbePath, kProbe, "RunScript",
                                  g_variant_new("(s)", body.c_str()));
        if (!result) {
            ADD_FAILURE() << "script failed: " << result.error;
            return nullptr;
        }
        const char* text = nullptr;
        g_variant_get(result.reply, "(&s)", &text);
        json value = json::parse(text);
        g_variant_unref(result.reply);
        return value;
    }

    // Calls a native command from the page: {"ok": result} or {"error": text}.
    json invoke(const std::string& command, const std::string& args_json) {
        return run_script("try { return {ok: await window.__SHELL_INTERNALS__.invoke('" + command +
                          "', " + args_json +
                          ")}; } catch (error) { return {error: String(error)}; }");
    }

    // WindowState answers (visible, minimized); only visible is used, and a failed call counts as
    // not visible.
    bool window_visible() {
        auto state = call_on_bus(bus_, kAppName, kProbePath, kProbe, "WindowState", nullptr);
        if (!state) return false;
        gboolean visible = FALSE, minimized = FALSE;
        g_variant_get(state.reply, "(bb)", &visible, &minimized);
        g_variant_unref(state.reply);
        return visible;
    }

    void click_at(int x, int y) {
        auto clicked =
            call_on_bus(bus_, kAppName, kProbePath, kProbe, "ClickAt", g_variant_new("(ii)", x, y));
        ASSERT_TRUE(clicked) << clicked.error;
        g_variant_unref(clicked.reply);
    }

    void close_window() {
        auto closed = call_on_bus(bus_, kAppName, kProbePath, kProbe, "CloseWindow", nullptr);
        ASSERT_TRUE(closed) << closed.error;
        g_variant_unref(closed.reply);
    }

    // Addresses the item at the bus name and path it registered with the watcher, unless another
    // path is given. This needs watcher_ and a registered item.
    CallResult on_item(const char* interface, const char* method, GVariant* parameters,
                       const char* path = nullptr) {
        return call_on_bus(bus_, watcher_->item_bus_name(),
                           path ? path : watcher_->item_path().c_str(), interface, method,
                           parameters);
    }

    // The ToolTip property is (icon name, pixmaps, title, description), and only the title is
    // returned. A failed call returns "<error>" in angle brackets, so it never equals an expected
    // tooltip but still shows in failure messages.
    std::string tooltip() {
        auto reply = on_item("org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", kItem, "ToolTip"));
        if (!reply) return "<" + reply.error + ">";
        g_autoptr(GVariant) boxed = nullptr;
        g_variant_get(reply.reply, "(v)", &boxed);
        const char* title = nullptr;
        g_variant_get(boxed, "(&sa(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
        std::string text = title;
        g_variant_unref(reply.reply);
        return text;
    }

    // The object path of the item's exported menu.
    std::string menu_path() {
        auto reply =
            on_item("org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kItem, "Menu"));
        if (!reply) return {};
        g_autoptr(GVariant) boxed = nullptr;
        g_variant_get(reply.reply, "(v)", &boxed);
        std::string path = g_variant_get_string(boxed, nullptr);
        g_variant_unref(reply.reply);
        return path;
    }

    GDBusConnection* bus_ = nullptr;
    std::string home_;
    std::unique_ptr<StatusNotifierWatcherFake> watcher_;
    std::unique_ptr<NotificationServerFake> notifications_;
    std::unique_ptr<ShellProcess> shell_;
    // A second shell process, held so that TearDown stops it too.
    std::unique_ptr<ShellProcess> second_;
};

} // namespace yanchu::testing
