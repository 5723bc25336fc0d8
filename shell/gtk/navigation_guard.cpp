#include "navigation_guard.hpp"

#include "core/navigation_policy.hpp"

namespace yanchu::gtk {
namespace {

struct Guard {
    std::string shell_origin;
    UrlOpener& opener;
    std::span<const std::string_view> opener_schemes;

    NavigationVerdict decide(NavigationKind kind, const char* uri) const {
        return decide_navigation(kind, uri ? uri : "", shell_origin, opener_schemes);
    }
    NavigationVerdict main_frame_load(const char* uri) const {
        return decide(NavigationKind::MainFrameLoad, uri);
    }
};

// The navigation decision cannot tell the main frame from frames inside the page, so an
// outside web address in the main frame is stopped when its document arrives.
gboolean decide_response(Guard& guard, WebKitResponsePolicyDecision* response) {
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const char* uri =
        webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    const NavigationVerdict verdict = guard.main_frame_load(uri);
    if (verdict.allow) return FALSE;
    if (verdict.hand_to_opener) guard.opener.open(uri);
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(response));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& guard = *static_cast<Guard*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return decide_response(guard, WEBKIT_RESPONSE_POLICY_DECISION(decision));
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;

    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationKind kind = NavigationKind::FrameNavigation;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        kind = webkit_navigation_action_get_navigation_type(action) ==
                       WEBKIT_NAVIGATION_TYPE_LINK_CLICKED
                   ? NavigationKind::LinkNewWindow
                   : NavigationKind::ScriptNewWindow;
    const NavigationVerdict verdict = guard.decide(kind, uri);
    if (verdict.allow) return FALSE; // WebKit's own decision stands
    if (verdict.hand_to_opener) guard.opener.open(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// window.open asks for a new view without a policy decision of its own. The shell makes no
// second view: outside addresses go to the opener and the page gets no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto& guard = *static_cast<Guard*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (guard.decide(NavigationKind::ScriptNewWindow, uri).hand_to_opener)
        guard.opener.open(uri);
    return nullptr;
}

// An outside address whose load failed before any document arrived (no network, unknown
// host) still goes to the system handler, which can say what is wrong. Either way the page
// stays: WebKit would otherwise put its error page in place of the front end.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                        gpointer data) {
    auto& guard = *static_cast<Guard*>(data);
    const NavigationVerdict verdict = guard.main_frame_load(uri);
    if (verdict.allow) return FALSE;
    const bool stopped_here =
        g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) ||
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    if (verdict.hand_to_opener && !stopped_here) guard.opener.open(uri);
    return TRUE;
}

// Anything else that starts to replace the page in the main frame (load-changed speaks only
// of the main frame) is stopped.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED) return;
    if (!static_cast<Guard*>(data)->main_frame_load(webkit_web_view_get_uri(view)).allow)
        webkit_web_view_stop_loading(view);
}

} // namespace

void guard_navigation(WebKitWebView* view, std::string shell_origin, UrlOpener& opener,
                      std::span<const std::string_view> opener_schemes) {
    auto* guard = new Guard{std::move(shell_origin), opener, opener_schemes};
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), guard);
    g_signal_connect(view, "create", G_CALLBACK(on_create), guard);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), guard);
    g_signal_connect_data(
        view, "load-failed", G_CALLBACK(on_load_failed), guard,
        [](gpointer data, GClosure*) { delete static_cast<Guard*>(data); }, GConnectFlags{});
}

} // namespace yanchu::gtk
