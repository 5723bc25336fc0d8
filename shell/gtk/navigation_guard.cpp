#include "navigation_guard.hpp"

#include "core/navigation_policy.hpp"

namespace yanchu::gtk {
namespace {

struct Guard {
    std::string shell_origin;
    UrlOpener& opener;
};

const char* request_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        return webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto& guard = *static_cast<Guard*>(data);
    NavigationKind kind;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        kind = NavigationKind::FrameNavigation;
        break;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        kind = NavigationKind::NewWindow;
        break;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        // Subresources and documents of frames inside the page are not the guard's business.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(
                WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            return FALSE;
        kind = NavigationKind::MainFrameResponse;
        break;
    default:
        return FALSE;
    }
    const char* uri = request_uri(decision, type);
    const NavigationVerdict verdict = decide_navigation(kind, uri ? uri : "", guard.shell_origin);
    if (verdict.allow) return FALSE; // WebKit's own decision (show, download, ...) stands
    if (verdict.hand_to_opener) guard.opener.open(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

} // namespace

void guard_navigation(WebKitWebView* view, std::string shell_origin, UrlOpener& opener) {
    g_signal_connect_data(
        view, "decide-policy", G_CALLBACK(on_decide_policy),
        new Guard{std::move(shell_origin), opener},
        [](gpointer data, GClosure*) { delete static_cast<Guard*>(data); }, GConnectFlags{});
}

} // namespace yanchu::gtk
