/*
 * Answers WebKit requests on the shell scheme from an AssetServer. register_shell_scheme marks the
 * scheme secure and CORS-enabled and installs serve_request with the server's address as user
 * data, with no destroy notify, so the server has to stay alive while the context can still serve
 * the scheme. serve_request parses the URI without decoding it, rejects any host other than
 * kShellHost, asks the server for the path, and streams the returned bytes with their content
 * type. Every failure finishes the request as a not-found error that carries the reason.
 */
#include "shell_scheme.hpp"

#include "core/configuration.hpp"

#include <string>
#include <vector>

namespace yanchu::gtk {
namespace {

// All three failure paths end here, so a parse error, a wrong host and a refusal from the server
// all reach the page as G_IO_ERROR_NOT_FOUND with the reason as the message.
void finish_not_found(WebKitURISchemeRequest* request, const std::string& reason) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reason.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// user_data is the AssetServer address given at registration; it is only read through a const
// reference.
void serve_request(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& server = *static_cast<const AssetServer*>(user_data);

    // Keep the path percent-encoded: decoding is the server's job.
    GError* error = nullptr;
    GUri* uri =
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, &error);
    if (!uri) {
        finish_not_found(request, error->message);
        g_error_free(error);
        return;
    }
    // A URI without a host gives an empty string here rather than a null passed to std::string,
    // and the empty host then fails the host check below.
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    // Host and path are copied before the GUri is released, because the strings belong to it.
    const std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    if (host != kShellHost) {
        finish_not_found(request, "unknown host: " + host);
        return;
    }

    auto served = server.serve(path);
    if (!served) {
        finish_not_found(request, served.reason());
        return;
    }

    // Hand the buffer to the stream without copying it.
    auto* bytes = new std::vector<std::uint8_t>(std::move(served->bytes));
    // The vector is moved to the heap, not copied, and the GBytes owns it: its free function
    // deletes the vector when the last reference to the bytes goes.
    GBytes* body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(),
        [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, bytes);
    // The length is read while this function still holds its own reference to the bytes.
    const auto length = static_cast<gint64>(g_bytes_get_size(body));
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    // The stream keeps its own reference to the bytes, so dropping this one leaves the buffer
    // alive until the stream is finalised.
    g_bytes_unref(body);

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace

void register_shell_scheme(WebKitWebContext* context, const AssetServer& server) {
    const std::string scheme(kShellScheme);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    // The server is handed over as a plain gpointer and cast back to const in serve_request. No
    // destroy notify is given, so the caller keeps ownership.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), &serve_request,
                                           const_cast<AssetServer*>(&server), nullptr);
}

} // namespace yanchu::gtk
