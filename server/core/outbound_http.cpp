#include "core/outbound_http.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <mutex>
#include <optional>
#include <thread>

namespace yanchu {

namespace {

constexpr int kMaxRedirects = 5;

std::atomic<bool> private_targets_allowed{false};

using Clock = std::chrono::steady_clock;

bool bytes_in(const guint8* b, std::initializer_list<std::pair<guint8, guint8>> prefix_masks) {
    int i = 0;
    for (auto [value, mask] : prefix_masks)
        if ((b[i++] & mask) != value) return false;
    return true;
}

// Loopback, private, link-local, multicast, unspecified and other non-public addresses.
bool is_internal(GInetAddress* address) {
    if (g_inet_address_get_is_any(address) || g_inet_address_get_is_loopback(address) ||
        g_inet_address_get_is_link_local(address) || g_inet_address_get_is_site_local(address) ||
        g_inet_address_get_is_multicast(address))
        return true;
    const guint8* b = g_inet_address_to_bytes(address);
    if (g_inet_address_get_family(address) == G_SOCKET_FAMILY_IPV4) {
        return b[0] == 0 ||                              // 0.0.0.0/8
               bytes_in(b, {{100, 0xFF}, {64, 0xC0}}) || // 100.64.0.0/10 shared address space
               bytes_in(b, {{198, 0xFF}, {18, 0xFE}}) || // 198.18.0.0/15 benchmarking
               b[0] >= 240;                              // reserved and broadcast
    }
    if ((b[0] & 0xFE) == 0xFC) return true; // fc00::/7 unique local
    // An IPv4 address carried in IPv6 (::ffff:a.b.c.d) is judged as that IPv4 address.
    static const guint8 mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::equal(b, b + 12, mapped_prefix)) {
        GInetAddress* v4 = g_inet_address_new_from_bytes(b + 12, G_SOCKET_FAMILY_IPV4);
        bool internal = is_internal(v4);
        g_object_unref(v4);
        return internal;
    }
    return false;
}

// Cancels the request when its deadline passes, from a watchdog thread, so that a server
// sending one byte at a time cannot hold the caller longer than the time-out.
class Deadline {
  public:
    Deadline(GCancellable* cancellable, std::chrono::milliseconds after)
        : watchdog_([this, cancellable, after] {
              std::unique_lock lock(mutex_);
              if (!done_cv_.wait_for(lock, after, [this] { return done_; })) {
                  expired_ = true;
                  g_cancellable_cancel(cancellable);
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_all();
        watchdog_.join();
    }
    bool expired() {
        std::lock_guard lock(mutex_);
        return expired_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    bool expired_ = false;
    std::thread watchdog_;
};

struct Attempt {
    GCancellable* cancellable;
    bool refused_target = false;
};

// Checks the address a connection actually reached, after name resolution and before a byte of
// the request is written, so a name that resolves differently on the second lookup gains
// nothing.
void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection,
                      gpointer data) {
    if (event != G_SOCKET_CLIENT_CONNECTED || private_targets_allowed.load()) return;
    auto* attempt = static_cast<Attempt*>(data);
    if (!G_IS_SOCKET_CONNECTION(connection)) return;
    GSocketAddress* remote =
        g_socket_connection_get_remote_address(G_SOCKET_CONNECTION(connection), nullptr);
    bool refuse = true;
    if (remote && G_IS_INET_SOCKET_ADDRESS(remote))
        refuse = is_internal(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
    if (remote) g_object_unref(remote);
    if (refuse) {
        attempt->refused_target = true;
        g_cancellable_cancel(attempt->cancellable);
    }
}

bool same_host(GUri* a, GUri* b) {
    const char* ha = g_uri_get_host(a);
    const char* hb = g_uri_get_host(b);
    return ha && hb && g_ascii_strcasecmp(ha, hb) == 0;
}

bool is_redirect(guint status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

GUri* parse_web_uri(const std::string& url) {
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
    if (!uri) return nullptr;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                          g_ascii_strcasecmp(scheme, "https") == 0);
    if (!web || !host || !*host) {
        g_uri_unref(uri);
        return nullptr;
    }
    return uri;
}

} // namespace

bool is_internal_address(std::string_view ip) {
    GInetAddress* address = g_inet_address_new_from_string(std::string(ip).c_str());
    if (!address) return true;
    bool internal = is_internal(address);
    g_object_unref(address);
    return internal;
}

void allow_private_targets(bool allow) {
    private_targets_allowed.store(allow);
}

OutboundResponse send_outbound(const OutboundRequest& request) {
    OutboundResponse out;
    const auto started = Clock::now();
    auto finish = [&]() -> OutboundResponse {
        out.duration_ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
        return out;
    };

    GUri* uri = parse_web_uri(request.url);
    if (!uri) {
        out.error = "地址无效：只支持 http:// 或 https:// 地址";
        return finish();
    }
    const int timeout_ms = std::max(1, request.timeout_ms);
    // A private context: the blocking calls below must not run the service's main loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    SoupSession* session = soup_session_new_with_options(
        "timeout", static_cast<guint>((timeout_ms + 999) / 1000), "proxy-resolver", nullptr,
        "user-agent", "yanchu-server", nullptr);
    GCancellable* cancellable = g_cancellable_new();
    std::optional<Deadline> deadline_holder;
    Deadline& deadline =
        deadline_holder.emplace(cancellable, std::chrono::milliseconds(timeout_ms));

    std::string method = request.method;
    std::string body = request.body;
    for (int hop = 0; out.error.empty(); ++hop) {
        SoupMessage* msg = soup_message_new_from_uri(method.c_str(), uri);
        soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
        SoupMessageHeaders* headers = soup_message_get_request_headers(msg);
        std::string content_type = "application/octet-stream";
        for (const auto& [name, value] : request.headers) {
            if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
                content_type = value;
            else
                soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
        if (!body.empty()) {
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            soup_message_set_request_body_from_bytes(msg, content_type.c_str(), bytes);
            g_bytes_unref(bytes);
        }
        Attempt attempt{cancellable};
        g_signal_connect(msg, "network-event", G_CALLBACK(on_network_event), &attempt);

        GError* error = nullptr;
        GInputStream* stream = soup_session_send(session, msg, cancellable, &error);
        guint status = soup_message_get_status(msg);
        if (stream && is_redirect(status) && hop < kMaxRedirects) {
            const char* location =
                soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
            GUri* next = location
                             ? g_uri_parse_relative(uri, location, G_URI_FLAGS_ENCODED, nullptr)
                             : nullptr;
            GUri* checked = nullptr;
            if (next) {
                char* text = g_uri_to_string(next);
                checked = parse_web_uri(text);
                g_free(text);
                g_uri_unref(next);
            }
            if (!checked) {
                out.error = "对方返回了无效的跳转地址";
            } else if (!same_host(uri, checked)) {
                out.error = "拒绝跳转到其他主机";
                g_uri_unref(checked);
            } else {
                g_uri_unref(uri);
                uri = checked;
                // As browsers do: 303, and 301/302 after a POST, continue as a GET.
                if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                    method = "GET";
                    body.clear();
                }
            }
            g_input_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
            g_object_unref(msg);
            continue;
        }
        if (!stream) {
            if (attempt.refused_target)
                out.error = "目标地址属于内网或本机，已拒绝";
            else if (deadline.expired() || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
                out.error = "请求超时";
            else
                out.error = std::string("连接失败：") + (error ? error->message : "未知错误");
            g_clear_error(&error);
            g_object_unref(msg);
            break;
        }
        out.status = static_cast<int>(status);
        if (is_redirect(status)) out.error = "跳转次数过多";
        goffset declared =
            soup_message_headers_get_content_length(soup_message_get_response_headers(msg));
        if (out.error.empty() && declared > static_cast<goffset>(request.max_response_bytes))
            out.error = "响应超过大小上限";
        char buffer[16384];
        while (out.error.empty()) {
            gssize n = g_input_stream_read(stream, buffer, sizeof buffer, cancellable, &error);
            if (n < 0) {
                out.error = deadline.expired() ? "请求超时"
                                               : std::string("读取响应失败：") + error->message;
                g_clear_error(&error);
                break;
            }
            if (n == 0) break;
            if (out.body.size() + static_cast<std::size_t>(n) > request.max_response_bytes) {
                out.error = "响应超过大小上限";
                break;
            }
            out.body.append(buffer, static_cast<std::size_t>(n));
        }
        if (!out.error.empty()) out.body.clear();
        g_input_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
        g_object_unref(msg);
        break;
    }

    deadline_holder.reset(); // stops the watchdog before the cancellable goes
    g_uri_unref(uri);
    g_object_unref(cancellable);
    g_object_unref(session);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return finish();
}

} // namespace yanchu
