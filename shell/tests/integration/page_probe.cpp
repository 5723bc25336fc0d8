/*
 * Supplies a runtime facility that reports the main window's page events as lines on standard
 * output for tests to parse. initialise injects a script that posts a message at DOMContentLoaded
 * and queues an idle callback, because the window exists only once the loop runs; that callback
 * attaches uri, title and load-changed handlers to the main window's web view. A finished load may
 * trigger a one-time script evaluation and a one-time delayed snapshot, each guarded by a flag on
 * the probe. The probe's own pointer is the user data of these callbacks, which use it long after
 * initialise returns.
 */
#include "page_probe.hpp"

#include "gtk/runtime.hpp"

#include <cstdio>
#include <ctime>

namespace yanchu::testing {
namespace {

constexpr const char* kProbeScript = R"js(
document.addEventListener('DOMContentLoaded', () => {
  window.webkit.messageHandlers.yanchuProbe.postMessage('dom-content-loaded');
}, { once: true });
)js";

// Nanoseconds from a clock that never jumps backwards; for example 2 s and 500 ns gives
// 2000000500.
long long monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Flushing after every line lets a parent reading through a pipe see it at once instead of when a
// buffer fills.
void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

class PageProbe final : public gtk::Facility {
  public:
    explicit PageProbe(ProbeOptions options) : options_(std::move(options)) {}
    std::string_view name() const override { return "page-probe"; }

    Result<void> initialise(gtk::Runtime& runtime) override {
        runtime_ = &runtime;
        auto* manager = runtime.content_manager();
        g_signal_connect(
            manager, "script-message-received::yanchuProbe",
            G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
                auto* probe = static_cast<PageProbe*>(self);
                // Only the first DOMContentLoaded is reported, although the script is injected
                // into every top-frame load.
                if (probe->dom_content_loaded_) return;
                probe->dom_content_loaded_ = true;
                say("dom-content-loaded " + std::to_string(monotonic_ns()));
            }),
            this);
        // Registering the name is what makes window.webkit.messageHandlers.yanchuProbe exist in
        // the page, which the injected script relies on.
        webkit_user_content_manager_register_script_message_handler(manager, "yanchuProbe");
        auto* script =
            webkit_user_script_new(kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        // The content manager keeps its own reference after add_script, so the local one is
        // released.
        webkit_user_script_unref(script);
        // The window does not exist yet; watch it from the first turn of the loop.
        g_idle_add(
            +[](gpointer self) -> gboolean {
                static_cast<PageProbe*>(self)->watch_main_window();
                // Runs once; if no main window exists at that moment, nothing is watched.
                return G_SOURCE_REMOVE;
            },
            this);
        return {};
    }

  private:
    void watch_main_window() {
        auto* window = runtime_->shell_window("main");
        if (!window) return;
        auto* view = window->web_view();
        g_signal_connect(view, "notify::uri",
                         G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                             if (const char* uri = webkit_web_view_get_uri(view))
                                 say(std::string("uri ") + uri);
                         }),
                         nullptr);
        g_signal_connect(view, "notify::title",
                         G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                             if (const char* title = webkit_web_view_get_title(view))
                                 say(std::string("title ") + title);
                         }),
                         nullptr);
        g_signal_connect(view, "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                             if (event != WEBKIT_LOAD_FINISHED) return;
                             const char* uri = webkit_web_view_get_uri(view);
                             say(std::string("load-finished ") + (uri ? uri : ""));
                             // The evaluation is started before the snapshot is scheduled; each
                             // becomes a no-op after its first run.
                             static_cast<PageProbe*>(self)->evaluate(view);
                             static_cast<PageProbe*>(self)->snapshot(view);
                         }),
                         this);
    }

    void evaluate(WebKitWebView* view) {
        // evaluated_ limits the script to the first finished load, even when later loads happen.
        if (options_.evaluate.empty() || evaluated_) return;
        evaluated_ = true;
        webkit_web_view_evaluate_javascript(
            view, options_.evaluate.c_str(), -1, nullptr, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer self) {
                auto* probe = static_cast<PageProbe*>(self);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value) {
                    char* text = jsc_value_to_string(value);
                    say(std::string("eval ") + text);
                    g_free(text);
                    g_object_unref(value);
                } else {
                    say(std::string("eval-error ") + error->message);
                    g_error_free(error);
                }
                // Exit is requested only after the result line is printed, so a test waiting for
                // "eval " sees it before the process ends.
                if (probe->options_.quit_after_evaluate) probe->runtime_->request_exit(0);
            },
            this);
    }

    void snapshot(WebKitWebView* view) {
        if (options_.snapshot.empty() || snapshot_taken_) return;
        snapshot_taken_ = true;
        // Give the router and the page a moment to render after the load.
        g_timeout_add(
            1500,
            +[](gpointer self) -> gboolean {
                auto* probe = static_cast<PageProbe*>(self);
                // The view is fetched again from the runtime when the timer fires, instead of
                // being kept from the load.
                auto* view = probe->runtime_->shell_window("main")->web_view();
                webkit_web_view_get_snapshot(
                    view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                    +[](GObject* source, GAsyncResult* result, gpointer self) {
                        auto* probe = static_cast<PageProbe*>(self);
                        GError* error = nullptr;
                        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(
                            WEBKIT_WEB_VIEW(source), result, &error);
                        if (!surface) {
                            say(std::string("snapshot-error ") + error->message);
                            g_error_free(error);
                            return;
                        }
                        // The PNG is written synchronously before "snapshot" is printed, so a
                        // reader that sees that line can open the file.
                        cairo_surface_write_to_png(surface, probe->options_.snapshot.c_str());
                        cairo_surface_destroy(surface);
                        say("snapshot");
                    },
                    probe);
                return G_SOURCE_REMOVE;
            },
            this);
    }

    ProbeOptions options_;
    gtk::Runtime* runtime_ = nullptr;
    // Each flag makes its action happen at most once for this probe.
    bool dom_content_loaded_ = false;
    bool evaluated_ = false;
    bool snapshot_taken_ = false;
};

} // namespace

// Returns the probe behind the Facility interface, through which the runtime calls initialise.
std::unique_ptr<gtk::Facility> make_page_probe(ProbeOptions options) {
    return std::make_unique<PageProbe>(std::move(options));
}

} // namespace yanchu::testing
