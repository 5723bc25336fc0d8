// The baseline of the start-up benchmark: a bare WebKitGTK window of the same size that
// loads the built front end from disk, file by file, on a scheme of its own (the build's
// absolute /assets/ paths do not resolve under file://). Unknown paths get index.html, as
// in the shell. Prints "dom-content-loaded <CLOCK_MONOTONIC ns>" once.
//
//   bench_bare_window <dist folder>
#include <cstdio>
#include <ctime>
#include <gtk/gtk.h>
#include <string>
#include <webkit2/webkit2.h>

namespace {

// The dist folder from the command line; serve prefixes every request path with it.
std::string dist;

// The type is chosen by suffix alone; any other file, index.html included, is served as HTML.
const char* type_of(const std::string& path) {
    if (g_str_has_suffix(path.c_str(), ".js")) return "text/javascript";
    if (g_str_has_suffix(path.c_str(), ".css")) return "text/css";
    if (g_str_has_suffix(path.c_str(), ".jpg")) return "image/jpeg";
    if (g_str_has_suffix(path.c_str(), ".svg")) return "image/svg+xml";
    return "text/html";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    std::string file = dist + path;
    // "/" is mapped explicitly because dist + "/" is a directory, not a file.
    if (path == "/" || !g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR))
        file = dist + "/index.html";
    gchar* contents = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    // On a read failure the request is finished with that GError, which is then freed here.
    if (!g_file_get_contents(file.c_str(), &contents, &length, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The stream takes ownership of contents and frees it with g_free.
    GInputStream* stream = g_memory_input_stream_new_from_data(contents, length, g_free);
    auto* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_content_type(response, type_of(file));
    webkit_uri_scheme_request_finish_with_response(request, response);
    // This function's references are dropped once the response has been handed to the request.
    g_object_unref(response);
    g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    // The static flag lets only the first message print.
    static bool said = false;
    if (said) return;
    said = true;
    timespec now{};
    // CLOCK_MONOTONIC is the clock the start-up benchmark reads at spawn, so the two values can be
    // subtracted.
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("dom-content-loaded %lld\n",
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_bare_window <dist folder>\n");
        return 2;
    }
    dist = argv[1];
    gtk_init(nullptr, nullptr);

    auto* context = webkit_web_context_new();
    auto* security = webkit_web_context_get_security_manager(context);
    // The custom scheme is marked secure and CORS-enabled so the front end's scripts may load from
    // it.
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    // serve answers every bare: request.
    webkit_web_context_register_uri_scheme(context, "bare", &serve, nullptr, nullptr);

    auto* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::probe", G_CALLBACK(&on_message), nullptr);
    // "probe" must match both the signal detail above and window.webkit.messageHandlers.probe in
    // the script.
    webkit_user_content_manager_register_script_message_handler(manager, "probe");
    // Injected at document start in the top frame, so the listener is in place before
    // DOMContentLoaded fires; once: true posts a single message.
    auto* script = webkit_user_script_new(
        "document.addEventListener('DOMContentLoaded', () => "
        "window.webkit.messageHandlers.probe.postMessage(1), { once: true });",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr);
    webkit_user_content_manager_add_script(manager, script);

    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    auto* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                         "user-content-manager", manager, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    // /admin is no file, so serve returns index.html and the front end takes the route from the
    // URL.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/admin");
    gtk_widget_show_all(window);
    // Closing the window ends gtk_main; the start-up benchmark otherwise ends the process with
    // SIGTERM.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_main();
    return 0;
}
