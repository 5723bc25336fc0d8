// The real desktop executable (its test-probe build) under Xvfb on a private session bus,
// with a test StatusNotifierWatcher, a test notification server and a fake URL handler.
// main() below puts each run under `xvfb-run -a dbus-run-session`.
#include "session_fakes.hpp"

#include <fstream>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <unistd.h>

namespace yanchu::testing {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char kAppName[] = "com.yanchucloud.admin.desktop";
constexpr char kProbePath[] = "/com/yanchucloud/admin/TestProbe";
constexpr char kProbe[] = "com.yanchucloud.admin.TestProbe";
constexpr char kItem[] = "org.kde.StatusNotifierItem";
constexpr char kMenu[] = "com.canonical.dbusmenu";

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A started copy of the shell with its own temporary home.
class ShellProcess {
  public:
    enum class Display { Shared, None };

    explicit ShellProcess(const std::string& home, Display display = Display::Shared) {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        if (display == Display::None) {
            // Started from a terminal or a scheduler without a graphical session: same bus,
            // no display.
            g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
            g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
        }
        g_subprocess_launcher_setenv(launcher, "HOME", home.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", (home + "/data").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_CONFIG_HOME", (home + "/config").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_CACHE_HOME", (home + "/cache").c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "WEBKIT_DISABLE_COMPOSITING_MODE", "1", TRUE);
        g_subprocess_launcher_setenv(launcher, "NO_AT_BRIDGE", "1", TRUE);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawn(launcher, &error, YANCHU_DESKTOP_PROBE, nullptr);
        g_object_unref(launcher);
        if (error) {
            ADD_FAILURE() << "cannot start the shell: " << error->message;
            g_error_free(error);
        }
    }

    ~ShellProcess() {
        if (process_ && running()) {
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
        }
        if (process_) g_object_unref(process_);
    }

    bool running() {
        wait_until([] { return true; }, 0);
        return process_ && !exited_;
    }

    // The exit status once the process has ended within `timeout_ms`.
    std::optional<int> wait_for_exit(int timeout_ms) {
        if (!process_) return std::nullopt;
        g_subprocess_wait_async(
            process_, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
                *static_cast<bool*>(data) = true;
            },
            &exited_);
        if (!wait_until([this] { return exited_; }, timeout_ms)) return std::nullopt;
        if (!g_subprocess_get_if_exited(process_)) return -1;
        return g_subprocess_get_exit_status(process_);
    }

  private:
    GSubprocess* process_ = nullptr;
    bool exited_ = false;
};

class DesktopShell : public ::testing::Test {
  protected:
    void SetUp() override {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr) << "the window tests need a session bus";
        g_autofree char* home = g_dir_make_tmp("yanchu-desktop-XXXXXX", nullptr);
        home_ = home;
        install_fake_url_handler();
        notifications_ = std::make_unique<NotificationServerFake>(bus_);
    }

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

    void start_watcher() { watcher_ = std::make_unique<StatusNotifierWatcherFake>(bus_); }

    // Starts the shell and waits until its page is loaded on the shell's own origin.
    void start_shell() {
        shell_ = std::make_unique<ShellProcess>(home_);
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

    CallResult on_item(const char* interface, const char* method, GVariant* parameters,
                       const char* path = nullptr) {
        return call_on_bus(bus_, watcher_->item_bus_name(),
                           path ? path : watcher_->item_path().c_str(), interface, method,
                           parameters);
    }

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
    std::unique_ptr<ShellProcess> second_;
};

TEST_F(DesktopShell, TrayItemRegistersWithTooltipIconAndMenu) {
    start_watcher();
    start_shell();
    EXPECT_EQ(tooltip(), "砚川云坐席端");

    auto pixmaps = on_item("org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItem, "IconPixmap"));
    ASSERT_TRUE(pixmaps) << pixmaps.error;
    g_autoptr(GVariant) boxed = nullptr;
    g_variant_get(pixmaps.reply, "(v)", &boxed);
    ASSERT_EQ(g_variant_n_children(boxed), 1u);
    gint32 width = 0, height = 0;
    g_autoptr(GVariant) bytes = nullptr;
    g_variant_get_child(boxed, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(g_variant_n_children(bytes), 32u * 32u * 4u);
    g_variant_unref(pixmaps.reply);

    const char* all_properties[] = {nullptr};
    auto layout = call_on_bus(bus_, watcher_->item_bus_name(), menu_path().c_str(), kMenu,
                              "GetLayout", g_variant_new("(ii^as)", 0, -1, all_properties));
    ASSERT_TRUE(layout) << layout.error;
    g_autofree char* printed = g_variant_print(layout.reply, FALSE);
    const std::string text = printed;
    EXPECT_THAT(text, HasSubstr("'显示主窗口'"));
    EXPECT_THAT(text, HasSubstr("'退出'"));
    EXPECT_LT(text.find("显示主窗口"), text.find("退出"));
    g_variant_unref(layout.reply);
}

TEST_F(DesktopShell, SetTrayBadgeFromThePageChangesTheTooltip) {
    start_watcher();
    start_shell();
    struct Step {
        const char* args;
        const char* tooltip;
        bool resolves;
    };
    const Step steps[] = {
        {"{count: 0}", "砚川云坐席端", true},
        {"{count: 1}", "砚川云坐席端 · 1 个排队会话", true},
        {"{count: 12345}", "砚川云坐席端 · 12345 个排队会话", true},
        {"{count: -1}", "砚川云坐席端 · 12345 个排队会话", false},
        {"{count: 2.5}", "砚川云坐席端 · 12345 个排队会话", false},
        {"{count: '3'}", "砚川云坐席端 · 12345 个排队会话", false},
        {"{count: 4294967296}", "砚川云坐席端 · 12345 个排队会话", false},
        {"{}", "砚川云坐席端 · 12345 个排队会话", false},
        {"{count: 0}", "砚川云坐席端", true},
    };
    for (const Step& step : steps) {
        const json answer = invoke("set_tray_badge", step.args);
        if (step.resolves) {
            EXPECT_EQ(answer, json({{"ok", nullptr}})) << step.args;
        } else {
            ASSERT_TRUE(answer.contains("error")) << step.args << " gave " << answer.dump();
            EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("count")) << step.args;
            EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("set_tray_badge"))
                << step.args;
        }
        EXPECT_EQ(tooltip(), step.tooltip) << "after " << step.args;
    }
}

TEST_F(DesktopShell, UnknownCommandsAreRejectedAsNotFound) {
    start_watcher();
    start_shell();
    for (const char* name : {"Quit", "SET_TRAY_BADGE", "show_main", "open"}) {
        const json answer = invoke(name, "{}");
        ASSERT_TRUE(answer.contains("error")) << name;
        EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("not found")) << name;
    }
    EXPECT_TRUE(shell_->running());
}

TEST_F(DesktopShell, CloseButtonHidesAndTrayActivateShowsTheWindow) {
    start_watcher();
    start_shell();
    ASSERT_TRUE(window_visible());

    close_window();
    ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 5000)) << "the window stayed visible";
    EXPECT_TRUE(shell_->running());
    EXPECT_EQ(tooltip(), "砚川云坐席端") << "the tray item went away with the window";

    // A right click (ContextMenu) does not bring the window back; a left click (Activate) does.
    auto right = on_item(kItem, "ContextMenu", g_variant_new("(ii)", 10, 10));
    ASSERT_TRUE(right) << right.error;
    g_variant_unref(right.reply);
    wait_until([] { return false; }, 300);
    EXPECT_FALSE(window_visible());

    auto activated = on_item(kItem, "Activate", g_variant_new("(ii)", 10, 10));
    ASSERT_TRUE(activated) << activated.error;
    g_variant_unref(activated.reply);
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 5000));
}

TEST_F(DesktopShell, TrayMenuShowBringsBackAndQuitEndsWithZero) {
    start_watcher();
    start_shell();
    const std::string menu = menu_path();
    close_window();
    ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 5000));

    auto shown = call_on_bus(bus_, watcher_->item_bus_name(), menu.c_str(), kMenu, "Event",
                             g_variant_new("(isvu)", 1, "clicked", g_variant_new_string(""), 0u));
    ASSERT_TRUE(shown) << shown.error;
    g_variant_unref(shown.reply);
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 5000));

    auto quit = call_on_bus(bus_, watcher_->item_bus_name(), menu.c_str(), kMenu, "Event",
                            g_variant_new("(isvu)", 2, "clicked", g_variant_new_string(""), 0u));
    EXPECT_TRUE(quit) << "the menu did not answer before the process ended: " << quit.error;
    if (quit.reply) g_variant_unref(quit.reply);
    EXPECT_EQ(shell_->wait_for_exit(10000), 0);
}

TEST_F(DesktopShell, QuitFromThePageEndsWithZero) {
    start_watcher();
    start_shell();
    call_on_bus(
        bus_, kAppName, kProbePath, kProbe, "RunScript",
        g_variant_new("(s)", "window.__SHELL_INTERNALS__.invoke('quit', {}); return null;"));
    EXPECT_EQ(shell_->wait_for_exit(10000), 0);
}

TEST_F(DesktopShell, SecondLaunchEndsWithZeroAndBringsTheWindowBack) {
    start_watcher();
    start_shell();
    close_window();
    ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 5000));

    second_ = std::make_unique<ShellProcess>(home_);
    EXPECT_EQ(second_->wait_for_exit(15000), 0);
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 5000));
    EXPECT_TRUE(shell_->running());
    EXPECT_EQ(watcher_->items().size(), 1u)
        << "the second launch registered a tray item of its own";
}

TEST_F(DesktopShell, SecondLaunchWithoutDisplayStillHandsOverToTheRunningInstance) {
    start_watcher();
    start_shell();
    close_window();
    ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 5000));

    second_ = std::make_unique<ShellProcess>(home_, ShellProcess::Display::None);
    EXPECT_EQ(second_->wait_for_exit(15000), 0);
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 5000));
    EXPECT_TRUE(shell_->running());
}

TEST_F(DesktopShell, NotifyFromThePageReachesTheNotificationServer) {
    start_watcher();
    start_shell();
    EXPECT_EQ(invoke("notify", "{title: '新会话', body: '访客 A 正在排队'}"),
              json({{"ok", nullptr}}));
    EXPECT_EQ(invoke("notify", "{title: '', body: ''}"), json({{"ok", nullptr}}));
    const json refused = invoke("notify", "{title: '只有标题'}");
    ASSERT_TRUE(refused.contains("error"));
    EXPECT_THAT(refused["error"].get<std::string>(), HasSubstr("body"));

    ASSERT_TRUE(wait_until([&] { return notifications_->received().size() >= 2; }, 10000));
    wait_until([] { return false; }, 300);
    ASSERT_EQ(notifications_->received().size(), 2u);
    const auto& first = notifications_->received()[0];
    EXPECT_EQ(first.summary, "新会话");
    EXPECT_EQ(first.body, "访客 A 正在排队");
    EXPECT_EQ(first.hints.at("desktop-entry"), "'com.yanchucloud.admin.desktop'");
    EXPECT_EQ(first.hints.at("suppress-sound"), "true");
    EXPECT_TRUE(first.actions.empty());
    EXPECT_EQ(first.app_icon, "com.yanchucloud.admin.desktop");
    // The icon's pixels travel along, so the icon shows without an installed theme icon.
    ASSERT_TRUE(first.image.has_value()) << "no image-data hint";
    EXPECT_EQ(first.image->width, 32);
    EXPECT_EQ(first.image->height, 32);
    EXPECT_EQ(first.image->rowstride, 32 * 4);
    EXPECT_TRUE(first.image->has_alpha);
    EXPECT_EQ(first.image->bits_per_sample, 8);
    EXPECT_EQ(first.image->channels, 4);
    EXPECT_EQ(first.image->bytes, 32u * 32u * 4u);
    EXPECT_TRUE(first.image->opaque_somewhere);
    EXPECT_EQ(notifications_->received()[1].summary, "");
}

TEST_F(DesktopShell, CustomerTextReachesTheNotificationServerAsTyped) {
    start_watcher();
    start_shell();
    const char* typed = R"(<a href="https://x.test">点我</a> & <b>'急'</b>)";
    const std::string args = std::string("{title: '新消息', body: ") + json(typed).dump() + "}";

    // A server that reads markup gets the body escaped, so it shows the characters as typed...
    ASSERT_EQ(invoke("notify", args), json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return notifications_->received().size() == 1; }, 10000));
    EXPECT_EQ(notifications_->received()[0].body,
              "&lt;a href=&quot;https://x.test&quot;&gt;点我&lt;/a&gt; &amp; "
              "&lt;b&gt;&#39;急&#39;&lt;/b&gt;");

    // ...and one that shows plain text gets it unchanged.
    notifications_->set_reads_markup(false);
    ASSERT_EQ(invoke("notify", args), json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return notifications_->received().size() == 2; }, 10000));
    EXPECT_EQ(notifications_->received()[1].body, typed);
}

TEST_F(DesktopShell, OutsideLinksGoToTheSystemHandlerAndNothingElseDoes) {
    start_watcher();
    start_shell();
    const json clicked = run_script(R"js(
        const click = (href, options = {}) => {
          const a = document.createElement('a');
          a.href = href;
          if (options.target) a.target = options.target;
          a.textContent = 'link';
          document.body.appendChild(a);
          const event = new MouseEvent('click', {bubbles: true, cancelable: true, button: 0,
                                                 ctrlKey: !!options.ctrl, metaKey: !!options.meta,
                                                 altKey: !!options.alt});
          a.dispatchEvent(event);
          a.remove();
          return event.defaultPrevented;
        };
        // Anchors inside a shadow root count too.
        const host = document.createElement('div');
        document.body.appendChild(host);
        const shadow = host.attachShadow({mode: 'open'});
        const inner = document.createElement('a');
        inner.href = 'https://example.test/shadow';
        inner.target = '_blank';
        const span = document.createElement('span');
        inner.appendChild(span);
        shadow.appendChild(inner);
        const shadowEvent = new MouseEvent('click', {bubbles: true, cancelable: true, composed: true, button: 0});
        span.dispatchEvent(shadowEvent);
        host.remove();
        return {
          javascript: click('javascript:void(0)', {target: '_blank'}),
          file: click('file:///etc/hostname', {target: '_blank'}),
          meta: click('https://example.test/meta', {target: '_blank', meta: true}),
          alt: click('https://example.test/alt', {target: '_blank', alt: true}),
          sameWindow: click('https://example.test/plain'),
          route: click('/admin/agents', {target: '_blank'}),
          blank: click('https://example.test/blank', {target: '_blank'}),
          ctrl: click('https://example.test/ctrl', {ctrl: true}),
          mail: click('mailto:service@example.test', {target: '_blank'}),
          shadow: shadowEvent.defaultPrevented,
        };
    )js");
    EXPECT_EQ(clicked, json({{"javascript", false},
                             {"file", false},
                             {"meta", false},
                             {"alt", false},
                             {"sameWindow", false},
                             {"route", false},
                             {"blank", true},
                             {"ctrl", true},
                             {"mail", true},
                             {"shadow", true}}));

    // A real click: window.open of an outside address from a click handler goes to the
    // system handler as well, and the page stays where it was.
    run_script(R"js(
        const button = document.createElement('button');
        button.id = 'popup';
        button.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:200px;z-index:2147483647';
        button.onclick = () => { window.__opened = window.open('https://example.test/popup'); };
        document.body.appendChild(button);
        return null;
    )js");
    click_at(100, 100);

    const auto opened_contains = [&](const char* part) {
        return wait_until([&] { return read_file(opened_file()).find(part) != std::string::npos; },
                          15000);
    };
    ASSERT_TRUE(opened_contains("popup")) << "opened so far: " << read_file(opened_file());
    EXPECT_EQ(run_script("return window.__opened;"), nullptr) << "window.open made a window";

    // The main view never leaves the shell's origin: an outside web address goes to the
    // system handler, whether its document arrives or its host is unknown, and other
    // addresses go nowhere.
    LocalWebServer web(std::map<std::string, std::string>{});
    run_script("location.href = '" + web.url("/reachable") + "'; return null;");
    ASSERT_TRUE(opened_contains("/reachable")) << "opened so far: " << read_file(opened_file());
    EXPECT_THAT(web.requested(), ElementsAre("/reachable"));
    run_script("location.href = 'https://example.test/away'; return null;");
    ASSERT_TRUE(opened_contains("away")) << "opened so far: " << read_file(opened_file());
    run_script("location.href = 'file:///etc/hostname'; return null;");
    wait_until([] { return false; }, 1500);
    EXPECT_EQ(run_script("return location.origin;"), "yanchu://localhost");
    EXPECT_EQ(run_script("return typeof window.__SHELL_INTERNALS__;"), "object");

    std::vector<std::string> opened;
    std::istringstream lines(read_file(opened_file()));
    for (std::string line; std::getline(lines, line);)
        opened.push_back(line);
    std::sort(opened.begin(), opened.end());
    // Meta and Alt clicks are left to the web view, which opens no window for them.
    EXPECT_THAT(opened, ElementsAre(web.url("/reachable"), "https://example.test/away",
                                    "https://example.test/blank", "https://example.test/ctrl",
                                    "https://example.test/plain", "https://example.test/popup",
                                    "https://example.test/shadow", "mailto:service@example.test"));
    EXPECT_TRUE(shell_->running());
}

TEST_F(DesktopShell, FramesInsideThePageGetNoBridge) {
    start_watcher();
    start_shell();
    const json seen = run_script(R"js(
        const frame = document.createElement('iframe');
        frame.srcdoc = '<p>inner</p>';
        await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
        const inner = frame.contentWindow;
        let direct;
        try {
          // The message handler is visible in every frame; without the token it does nothing.
          await inner.webkit.messageHandlers.shellBridge.postMessage(
              JSON.stringify({token: 'guess', command: 'quit', args: {}}));
          direct = 'resolved';
        } catch (error) {
          direct = 'rejected';
        }
        const result = {
          top: typeof window.__SHELL_INTERNALS__?.invoke,
          frame: '__SHELL_INTERNALS__' in inner,
          direct,
        };
        frame.remove();
        return result;
    )js");
    EXPECT_EQ(seen, json({{"top", "function"}, {"frame", false}, {"direct", "rejected"}}));

    // A page of another origin in a frame: it sees the message handler but gets no bridge,
    // and its messages do nothing.
    LocalWebServer web(std::map<std::string, std::string>{{"/frame", R"html(<!doctype html><script>
        const report = (direct) => parent.postMessage(
            {internals: typeof window.__SHELL_INTERNALS__, direct}, '*');
        window.webkit.messageHandlers.shellBridge
            .postMessage(JSON.stringify({token: 'guess', command: 'quit', args: {}}))
            .then(() => report('resolved'), () => report('rejected'));
        </script>)html"}});
    const json foreign = run_script(R"js(
        const frame = document.createElement('iframe');
        const reported = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data)));
        frame.src = ')js" + web.url("/frame") +
                                    R"js(';
        document.body.appendChild(frame);
        const answer = await Promise.race([reported, new Promise((r) => setTimeout(() => r('timeout'), 10000))]);
        return {answer, top: location.origin};
    )js");
    EXPECT_EQ(foreign, json({{"answer", {{"internals", "undefined"}, {"direct", "rejected"}}},
                             {"top", "yanchu://localhost"}}));
    EXPECT_THAT(web.requested(), ElementsAre("/frame"));
    wait_until([] { return false; }, 500);
    EXPECT_TRUE(shell_->running());
}

TEST_F(DesktopShell, PageScriptsThatReplaceBuiltInsNeverSeeTheBridgeToken) {
    start_watcher();
    start_shell();
    // Everything the page's replacements get to see, then every run of 32 hex digits (the
    // token's form) in it.
    const json seen = run_script(R"js(
        const seen = [];
        const record = (value) => {
          try { seen.push(String(value)); } catch { seen.push('?'); }
          if (value && typeof value === 'object')
            for (const key of Object.keys(value)) {
              seen.push(key);
              try { seen.push(String(value[key])); } catch {}
            }
        };
        const realStringify = JSON.stringify;
        JSON.stringify = function (value, ...rest) { record(value); return realStringify(value, ...rest); };
        Object.defineProperty(Object.prototype, 'toJSON', {
          configurable: true, writable: true,
          value: function () { record(this); return this.valueOf(); },
        });
        const handler = window.webkit.messageHandlers.shellBridge;
        try { handler.postMessage = (message) => { record(message); return Promise.resolve(null); }; } catch {}
        try {
          window.webkit.messageHandlers = new Proxy({}, { get: (_, name) => ({
            postMessage: (message) => { record(message); return Promise.resolve(null); } }) });
        } catch {}

        const calls = [
          await window.__SHELL_INTERNALS__.invoke('set_tray_badge', {count: 7}).then(
              (ok) => ({ok}), (error) => ({error: String(error)})),
          await window.__SHELL_INTERNALS__.invoke('notify', {title: 't', body: 'b'}).then(
              (ok) => ({ok}), (error) => ({error: String(error)})),
        ];
        delete Object.prototype.toJSON;
        JSON.stringify = realStringify;
        const text = seen.join('\n');
        return {calls, tokens: text.match(/[0-9a-f]{32}/g) ?? [], recorded: seen.length > 0};
    )js");
    EXPECT_EQ(seen["calls"], json::parse(R"([{"ok": null}, {"ok": null}])"));
    EXPECT_EQ(seen["tokens"], json::array()) << "the page's replacements saw the token";
    EXPECT_EQ(seen["recorded"], true) << "the replacements were never called, the test shows nothing";
    EXPECT_EQ(tooltip(), "砚川云坐席端 · 7 个排队会话");
    ASSERT_TRUE(wait_until([&] { return notifications_->received().size() == 1; }, 10000));
}

TEST_F(DesktopShell, WithoutWatcherTheTrayFallsBackAndRegistersWhenOneAppears) {
    start_shell();
    auto presentation = [&] {
        auto reply = call_on_bus(bus_, kAppName, kProbePath, kProbe, "TrayPresentation", nullptr);
        if (!reply) return std::string("<" + reply.error + ">");
        const char* text = nullptr;
        g_variant_get(reply.reply, "(&s)", &text);
        std::string value = text;
        g_variant_unref(reply.reply);
        return value;
    };
    EXPECT_EQ(presentation(), "status-icon");
    EXPECT_TRUE(window_visible());

    start_watcher();
    ASSERT_TRUE(wait_until([&] { return !watcher_->items().empty(); }, 10000));
    EXPECT_TRUE(wait_until([&] { return presentation() == "status-notifier-item"; }, 5000));
    EXPECT_EQ(tooltip(), "砚川云坐席端");
}

} // namespace
} // namespace yanchu::testing

// Each run gets its own X display and session bus, so instances of the shell never meet
// across tests. Listing the tests needs neither.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (g_str_has_prefix(argv[i], "--gtest_list_tests")) listing = true;
    if (!listing && !g_getenv("YANCHU_DESKTOP_TEST_SESSION")) {
        g_setenv("YANCHU_DESKTOP_TEST_SESSION", "1", TRUE);
        std::vector<char*> wrapped{const_cast<char*>("xvfb-run"),
                                   const_cast<char*>("-a"),
                                   const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1600x1000x24"),
                                   const_cast<char*>("dbus-run-session"),
                                   const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            wrapped.push_back(argv[i]);
        wrapped.push_back(nullptr);
        execvp("xvfb-run", wrapped.data());
        perror("xvfb-run");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
