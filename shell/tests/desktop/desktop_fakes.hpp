/*
 * Fakes for the shell's desktop ports: a window, an application that is its own window registry, a
 * tray, a tray registry, a notifier and a URL opener. Each one appends every call it gets as a
 * short line to one shared EffectLog. A test can then compare the log with an exact expected
 * sequence. Resetting the optional window or tray makes its lookup return null, which is how a
 * missing window or tray is played. FakeDesktop wires them all to the log owned by its FakeApp.
 */
#pragma once

#include "core/application.hpp"
#include "core/desktop_ports.hpp"

#include <optional>
#include <string>
#include <vector>

namespace yanchu::testing {

// Everything the fakes are asked to do, in order, as short readable lines.
using EffectLog = std::vector<std::string>;

// Each action logs "<label>.<action>"; unminimize is logged as "restore", so the main window gives
// "main.restore". The window always reports itself visible and not minimized.
class FakeWindow final : public Window {
  public:
    FakeWindow(std::string label, EffectLog& log) : label_(std::move(label)), log_(log) {}
    std::string_view label() const override { return label_; }
    Result<void> show() override { return record("show"); }
    Result<void> hide() override { return record("hide"); }
    Result<void> unminimize() override { return record("restore"); }
    Result<void> focus() override { return record("focus"); }
    bool is_minimized() const override { return false; }
    bool is_visible() const override { return true; }

    // When set, every operation fails after recording itself.
    bool failing = false;

  private:
    // The entry is logged before the failure is returned, so a failing window still shows every
    // step that was tried.
    Result<void> record(const char* what) {
        log_.push_back(label_ + "." + what);
        if (failing) return fail("the window system said no");
        return {};
    }
    std::string label_;
    EffectLog& log_;
};

// log is declared before main so the vector exists before main's constructor binds a reference to
// it.
class FakeApp final : public AppHandle, public WindowRegistry {
  public:
    WindowRegistry& windows() override { return *this; }
    void request_exit(int status) override { log.push_back("exit " + std::to_string(status)); }
    // Only an exact "main" label matches, and only while main is present; "mainx" or a reset main
    // gives null.
    Window* find(std::string_view label) override {
        return main && main->label() == label ? &*main : nullptr;
    }

    EffectLog log;
    std::optional<FakeWindow> main{std::in_place, "main", log};
};

// set_tooltip never fails. The starting tooltip is the text the shell shows for zero queued
// sessions.
class FakeTray final : public TrayIcon {
  public:
    explicit FakeTray(EffectLog& log) : log_(log) {}
    Result<void> set_tooltip(const std::string& text) override {
        tooltip = text;
        log_.push_back("tooltip " + text);
        return {};
    }
    std::string tooltip = "砚川云坐席端";

  private:
    EffectLog& log_;
};

class FakeTrays final : public TrayRegistry {
  public:
    explicit FakeTrays(EffectLog& log) : tray(std::in_place, log) {}
    // Only kMainTrayId matches, and only while tray has not been reset.
    TrayIcon* find_tray(std::string_view id) override {
        return tray && id == kMainTrayId ? &*tray : nullptr;
    }
    std::optional<FakeTray> tray;
};

class FakeNotifier final : public Notifier {
  public:
    explicit FakeNotifier(EffectLog& log) : log_(log) {}
    // Titles and bodies are joined with "|", so two empty texts log "notify |".
    void notify(const std::string& title, const std::string& body) override {
        log_.push_back("notify " + title + "|" + body);
    }

  private:
    EffectLog& log_;
};

class FakeOpener final : public UrlOpener {
  public:
    explicit FakeOpener(EffectLog& log) : log_(log) {}
    void open(const std::string& url) override { log_.push_back("open " + url); }

  private:
    EffectLog& log_;
};

// One application with its window, tray, notifier and opener, all writing to one log.
struct FakeDesktop {
    // app must come first: every later member takes app.log or app in its constructor.
    FakeApp app;
    FakeTrays trays{app.log};
    FakeNotifier notifier{app.log};
    FakeOpener opener{app.log};
    // The command services get the app, the trays and the notifier; the opener is not handed to
    // them.
    CommandServices services{app, trays, notifier};

    EffectLog& log() { return app.log; }
};

} // namespace yanchu::testing
