// The real desktop executable (its test-probe build) under Xvfb on a private session bus,
// with a test StatusNotifierWatcher, a test notification server and a fake URL handler.
// main() below puts each run under `xvfb-run -a dbus-run-session`; it runs the tests of
// desktop_e2e_test.cpp too.
#include "desktop_shell_fixture.hpp"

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

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The watcher is started before the shell so the tray item registers as soon as it appears; the
// test then reads the item's tooltip, its pixmap and its menu layout in turn.
TEST_F(DesktopShell, TrayItemRegistersWithTooltipIconAndMenu) {
    start_watcher();
    start_shell();
    EXPECT_EQ(tooltip(), "砚川云坐席端");

    auto pixmaps = on_item("org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kItem, "IconPixmap"));
    ASSERT_TRUE(pixmaps) << pixmaps.error;
    g_autoptr(GVariant) boxed = nullptr;
    g_variant_get(pixmaps.reply, "(v)", &boxed);
    // The IconPixmap property arrives boxed in a variant holding an array of (width, height,
    // bytes) entries, and exactly one size must be offered.
    ASSERT_EQ(g_variant_n_children(boxed), 1u);
    gint32 width = 0, height = 0;
    g_autoptr(GVariant) bytes = nullptr;
    g_variant_get_child(boxed, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    // Four bytes per pixel at 32 by 32 gives 32 * 32 * 4 = 4096 bytes.
    EXPECT_EQ(g_variant_n_children(bytes), 32u * 32u * 4u);
    // The reply belongs to the test, so it is released by hand once its children have been read.
    g_variant_unref(pixmaps.reply);

    // Parent id 0 with depth -1 asks GetLayout for the whole tree from its root, and an empty,
    // null-terminated list of names asks for every property.
    const char* all_properties[] = {nullptr};
    auto layout = call_on_bus(bus_, watcher_->item_bus_name(), menu_path().c_str(), kMenu,
                              "GetLayout", g_variant_new("(ii^as)", 0, -1, all_properties));
    ASSERT_TRUE(layout) << layout.error;
    g_autofree char* printed = g_variant_print(layout.reply, FALSE);
    const std::string text = printed;
    EXPECT_THAT(text, HasSubstr("'显示主窗口'"));
    EXPECT_THAT(text, HasSubstr("'退出'"));
    // Comparing the two positions checks the menu order (show first, quit last), not only that
    // both labels exist.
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
    // Each rejected count leaves the tooltip at the last accepted value, 12345. 4294967296 is one
    // past the largest 32-bit unsigned value. The closing zero shows that the plain name comes
    // back even after a run of rejections.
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
        // invoke answers with a JSON object that holds either an "ok" member for a resolved
        // command or an "error" member for a rejected one.
        const json answer = invoke("set_tray_badge", step.args);
        if (step.resolves) {
            EXPECT_EQ(answer, json({{"ok", nullptr}})) << step.args;
        } else {
            // The step stops here when there is no error member, so the string reads below only
            // run on a real rejection.
            ASSERT_TRUE(answer.contains("error")) << step.args << " gave " << answer.dump();
            EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("count")) << step.args;
            EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("set_tray_badge"))
                << step.args;
        }
        // The tooltip is checked after every step, whether the command resolved or not, so a
        // rejection that changed the tray would show up here.
        EXPECT_EQ(tooltip(), step.tooltip) << "after " << step.args;
    }
}

TEST_F(DesktopShell, UnknownCommandsAreRejectedAsNotFound) {
    start_watcher();
    start_shell();
    // Command names must match exactly: a differently cased name and names the shell does not
    // dispatch all get the same not-found answer.
    for (const char* name : {"Quit", "SET_TRAY_BADGE", "show_main", "open"}) {
        const json answer = invoke(name, "{}");
        ASSERT_TRUE(answer.contains("error")) << name;
        EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("not found")) << name;
    }
    // If "Quit" matched its lowercase command case-insensitively, the shell would have ended here,
    // so its still running is part of the check.
    EXPECT_TRUE(shell_->running());
}

TEST_F(DesktopShell, CloseButtonHidesAndTrayActivateShowsTheWindow) {
    start_watcher();
    start_shell();
    ASSERT_TRUE(window_visible());

    // The close is a request to the window; hiding happens asynchronously, hence the wait of up to
    // 5 s below.
    close_window();
    ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 5000)) << "the window stayed visible";
    EXPECT_TRUE(shell_->running());
    // Reading the tooltip after the close proves the tray item still answers on the bus.
    EXPECT_EQ(tooltip(), "砚川云坐席端") << "the tray item went away with the window";

    // A right click (ContextMenu) does not bring the window back; a left click (Activate) does.
    auto right = on_item(kItem, "ContextMenu", g_variant_new("(ii)", 10, 10));
    ASSERT_TRUE(right) << right.error;
    g_variant_unref(right.reply);
    // A condition that never holds turns wait_until into a plain 300 ms pause, giving a wrongly
    // shown window time to appear before the check below.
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

    // Menu item 1 receives a "clicked" event with empty data and timestamp 0; it must bring the
    // hidden window back.
    auto shown = call_on_bus(bus_, watcher_->item_bus_name(), menu.c_str(), kMenu, "Event",
                             g_variant_new("(isvu)", 1, "clicked", g_variant_new_string(""), 0u));
    ASSERT_TRUE(shown) << shown.error;
    g_variant_unref(shown.reply);
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 5000));

    auto quit = call_on_bus(bus_, watcher_->item_bus_name(), menu.c_str(), kMenu, "Event",
                            g_variant_new("(isvu)", 2, "clicked", g_variant_new_string(""), 0u));
    // The reply to the quit click can race with the process ending, so this is an EXPECT, not an
    // ASSERT: the exit code below is still checked, and the reply is released only if one came.
    EXPECT_TRUE(quit) << "the menu did not answer before the process ended: " << quit.error;
    if (quit.reply) g_variant_unref(quit.reply);
    EXPECT_EQ(shell_->wait_for_exit(10000), 0);
}

TEST_F(DesktopShell, QuitFromThePageEndsWithZero) {
    start_watcher();
    start_shell();
    // The probe's answer is ignored, since the shell may end before it replies; the exit code
    // alone shows that the page's quit went through.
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

    // Constructing the ShellProcess launches a second copy; it must end on its own with status 0
    // within 15 s.
    second_ = std::make_unique<ShellProcess>(home_);
    EXPECT_EQ(second_->wait_for_exit(15000), 0);
    EXPECT_TRUE(wait_until([&] { return window_visible(); }, 5000));
    EXPECT_TRUE(shell_->running());
    // A single registered item shows that the second copy handed over before it set up a tray of
    // its own.
    EXPECT_EQ(watcher_->items().size(), 1u)
        << "the second launch registered a tray item of its own";
}

TEST_F(DesktopShell, SecondLaunchWithoutDisplayStillHandsOverToTheRunningInstance) {
    start_watcher();
    start_shell();
    close_window();
    ASSERT_TRUE(wait_until([&] { return !window_visible(); }, 5000));

    // With no display to open, the second copy must still reach the running one, which then shows
    // its window.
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
    // Empty title and body are valid strings and are sent. A title without a body is refused, and
    // the refusal names the missing argument.
    EXPECT_EQ(invoke("notify", "{title: '', body: ''}"), json({{"ok", nullptr}}));
    const json refused = invoke("notify", "{title: '只有标题'}");
    ASSERT_TRUE(refused.contains("error"));
    EXPECT_THAT(refused["error"].get<std::string>(), HasSubstr("body"));

    ASSERT_TRUE(wait_until([&] { return notifications_->received().size() >= 2; }, 10000));
    // After the wait, a 300 ms pause lets any third notification arrive, so the exact count of 2
    // below shows that the refused call sent nothing.
    wait_until([] { return false; }, 300);
    ASSERT_EQ(notifications_->received().size(), 2u);
    const auto& first = notifications_->received()[0];
    EXPECT_EQ(first.summary, "新会话");
    EXPECT_EQ(first.body, "访客 A 正在排队");
    // Hint values are compared in their printed form, so the string hint keeps its quotes and the
    // boolean is bare.
    EXPECT_EQ(first.hints.at("desktop-entry"), "'com.yanchucloud.admin'");
    EXPECT_EQ(first.hints.at("suppress-sound"), "true");
    EXPECT_TRUE(first.actions.empty());
    EXPECT_EQ(first.app_icon, "com.yanchucloud.admin");
    // The icon's pixels travel along, so the icon shows without an installed theme icon.
    ASSERT_TRUE(first.image.has_value()) << "no image-data hint";
    EXPECT_EQ(first.image->width, 32);
    EXPECT_EQ(first.image->height, 32);
    // The row stride is 32 pixels * 4 channels = 128 bytes, which means the rows carry no padding.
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
    // Dumping the text through json yields a quoted, escaped script literal, so the quotes and
    // angle brackets in it reach the page unchanged.
    const std::string args = std::string("{title: '新消息', body: ") + json(typed).dump() + "}";

    // A server that reads markup gets the body escaped, so it shows the characters as typed...
    ASSERT_EQ(invoke("notify", args), json({{"ok", nullptr}}));
    ASSERT_TRUE(wait_until([&] { return notifications_->received().size() == 1; }, 10000));
    // Every markup-significant character becomes an entity: <, >, & and " take their named forms,
    // and ' becomes &#39;.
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
    // click returns defaultPrevented: true means the shell took the click for itself, false means
    // it left the click to the web view.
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
    // Only outside addresses opened away from the page are taken: a _blank web link, a Ctrl click,
    // mailto and the shadow-root anchor. Script and file addresses, Meta and Alt clicks, a
    // same-window link and an in-app route are all left alone.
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
    // A real pointer click in the middle of the 200 by 200 button, so window.open runs from a user
    // gesture rather than from a script.
    click_at(100, 100);

    const auto opened_contains = [&](const char* part) {
        // The fake URL handler appends each address to opened_file(). This polls that file for up
        // to 15 s until the expected part shows up.
        return wait_until([&] { return read_file(opened_file()).find(part) != std::string::npos; },
                          15000);
    };
    ASSERT_TRUE(opened_contains("popup")) << "opened so far: " << read_file(opened_file());
    // window.open must return null, because no window was made for the address.
    EXPECT_EQ(run_script("return window.__opened;"), nullptr) << "window.open made a window";

    // The main view never leaves the shell's origin: an outside web address goes to the
    // system handler, whether its document arrives or its host is unknown, and other
    // addresses go nowhere.
    LocalWebServer web(std::map<std::string, std::string>{});
    run_script("location.href = '" + web.url("/reachable") + "'; return null;");
    ASSERT_TRUE(opened_contains("/reachable")) << "opened so far: " << read_file(opened_file());
    // The server saw exactly one request, for /reachable.
    EXPECT_THAT(web.requested(), ElementsAre("/reachable"));
    run_script("location.href = 'https://example.test/away'; return null;");
    ASSERT_TRUE(opened_contains("away")) << "opened so far: " << read_file(opened_file());
    // A file: address is neither loaded nor handed on. After a 1.5 s pause, the page must still be
    // on the shell's origin with its bridge in place.
    run_script("location.href = 'file:///etc/hostname'; return null;");
    wait_until([] { return false; }, 1500);
    EXPECT_EQ(run_script("return location.origin;"), "yanchu://localhost");
    EXPECT_EQ(run_script("return typeof window.__SHELL_INTERNALS__;"), "object");

    std::vector<std::string> opened;
    std::istringstream lines(read_file(opened_file()));
    for (std::string line; std::getline(lines, line);)
        opened.push_back(line);
    // Addresses arrive in no fixed order, so they are sorted before the comparison.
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
    // Even a same-origin srcdoc frame must lack __SHELL_INTERNALS__, and a message sent with a
    // guessed token must be rejected.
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
    // The race turns a silent frame into the answer 'timeout' after 10 s, which then fails the
    // comparison instead of hanging the test.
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
    // The pause gives a quit accepted from either frame time to end the process before the running
    // check.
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
    // Both commands still resolve and take effect, even though the page swapped out postMessage
    // and the handler table, so the bridge reached the shell without going through the page's
    // replacements.
    EXPECT_EQ(seen["calls"], json::parse(R"([{"ok": null}, {"ok": null}])"));
    EXPECT_EQ(seen["tokens"], json::array()) << "the page's replacements saw the token";
    EXPECT_EQ(seen["recorded"], true) << "the replacements were never called, the test shows nothing";
    // The count of 7 from the first call reached the tray despite the replacements.
    EXPECT_EQ(tooltip(), "砚川云坐席端 · 7 个排队会话");
    ASSERT_TRUE(wait_until([&] { return notifications_->received().size() == 1; }, 10000));
}

TEST_F(DesktopShell, WithoutWatcherTheTrayFallsBackAndRegistersWhenOneAppears) {
    start_shell();
    // A failed probe call comes back as its error text in angle brackets, so the comparisons below
    // fail with a readable value instead of crashing.
    auto presentation = [&] {
        auto reply = call_on_bus(bus_, kAppName, kProbePath, kProbe, "TrayPresentation", nullptr);
        if (!reply) return std::string("<" + reply.error + ">");
        const char* text = nullptr;
        g_variant_get(reply.reply, "(&s)", &text);
        std::string value = text;
        g_variant_unref(reply.reply);
        return value;
    };
    // With no watcher on the bus, the shell shows a plain status icon and keeps its window up.
    EXPECT_EQ(presentation(), "status-icon");
    EXPECT_TRUE(window_visible());

    start_watcher();
    ASSERT_TRUE(wait_until([&] { return !watcher_->items().empty(); }, 10000));
    // Once a watcher appears, the shell registers with it and switches its tray presentation
    // without restarting.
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
    // The environment variable is set before the re-exec, so the copy started under xvfb-run sees
    // it and runs the tests instead of wrapping itself again.
    if (!listing && !g_getenv("YANCHU_DESKTOP_TEST_SESSION")) {
        g_setenv("YANCHU_DESKTOP_TEST_SESSION", "1", TRUE);
        // xvfb-run picks a free display number (-a) and gets a 1600x1000 screen at 24-bit depth.
        // dbus-run-session then starts a private session bus for the test binary.
        std::vector<char*> wrapped{const_cast<char*>("xvfb-run"),
                                   const_cast<char*>("-a"),
                                   const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1600x1000x24"),
                                   const_cast<char*>("dbus-run-session"),
                                   const_cast<char*>("--")};
        for (int i = 0; i < argc; ++i)
            wrapped.push_back(argv[i]);
        wrapped.push_back(nullptr);
        // execvp returns only when xvfb-run could not be started; a successful exec replaces this
        // process.
        execvp("xvfb-run", wrapped.data());
        perror("xvfb-run");
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
