/*
 * Performs HTTP calls to outside addresses on the main loop and hands each result to a callback.
 * send_outbound creates a self-owning Call, whose begin() checks the URL, starts one deadline for
 * the whole call, and either starts the call or queues it behind the per-company limit. Each hop
 * resolves the host and refuses the call if any resolved address is internal, unless private
 * targets were allowed. It then connects through a CheckedAddress, so libsoup uses only those
 * addresses. Same-host redirects repeat the hop up to kMaxRedirects times, and the body is read in
 * chunks up to the caller's size limit.
 */
#include "core/outbound_http.hpp"

#include "core/operations.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <map>

namespace yanchu {

namespace {

// At most five redirects are followed per call.
constexpr int kMaxRedirects = 5;
// Each read asks for 16 KiB.
constexpr gsize kReadChunk = 16384;
constexpr const char* kTimedOut = "请求超时";

// Read at every hop, so a change reaches calls already running at their next hop.
std::atomic<bool> private_targets_allowed{false};

using Clock = std::chrono::steady_clock;

// Compares leading bytes under masks. {{100, 0xFF}, {64, 0xC0}} matches 100.64.x.x through
// 100.127.x.x, because only the top two bits of the second byte must equal 01.
bool bytes_in(const guint8* b, std::initializer_list<std::pair<guint8, guint8>> prefix_masks) {
    int i = 0;
    for (auto [value, mask] : prefix_masks)
        if ((b[i++] & mask) != value) return false;
    return true;
}

// Loopback, private, link-local, multicast, unspecified and other non-public addresses.
bool is_internal(GInetAddress* address) {
    // These GLib tests cover both families; the checks below add ranges they leave out.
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
    // First bytes fc and fd both match.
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

// --- Connecting only to checked addresses ------------------------------------------------------
// libsoup connects to its session's remote-connectable. This one is a GNetworkAddress, so TLS
// still sends the host name and checks the certificate against it, but it enumerates only the
// addresses resolved and checked beforehand instead of looking the name up again.

struct CheckedEnumerator {
    // The GIO base instance must be the first member, so the struct can be cast to and from
    // GSocketAddressEnumerator.
    GSocketAddressEnumerator parent;
    // `all` is the owned list released in finalize; `remaining` is only a cursor into it.
    GList* all;       // GSocketAddress*, owned
    GList* remaining; // the next to hand out
};
struct CheckedEnumeratorClass {
    GSocketAddressEnumeratorClass parent_class;
};

G_DEFINE_TYPE(CheckedEnumerator, checked_enumerator, G_TYPE_SOCKET_ADDRESS_ENUMERATOR)

void checked_enumerator_init(CheckedEnumerator*) {}

// Drops the enumerator's reference on each address, then chains to the parent's finalize.
void checked_enumerator_finalize(GObject* object) {
    g_list_free_full(reinterpret_cast<CheckedEnumerator*>(object)->all, g_object_unref);
    G_OBJECT_CLASS(checked_enumerator_parent_class)->finalize(object);
}

// The asynchronous form of the base class calls this one; nothing here blocks.
GSocketAddress* checked_enumerator_next(GSocketAddressEnumerator* enumerator, GCancellable*,
                                        GError**) {
    // Returns a new reference per address and nullptr once the list is exhausted, which ends the
    // enumeration; the error is never set.
    auto* self = reinterpret_cast<CheckedEnumerator*>(enumerator);
    if (!self->remaining) return nullptr;
    auto* address = G_SOCKET_ADDRESS(g_object_ref(self->remaining->data));
    self->remaining = self->remaining->next;
    return address;
}

void checked_enumerator_class_init(CheckedEnumeratorClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = checked_enumerator_finalize;
    G_SOCKET_ADDRESS_ENUMERATOR_CLASS(klass)->next = checked_enumerator_next;
}

// Adds a reference per element, so each enumerator's list is released independently of the
// CheckedAddress it came from.
gpointer ref_copy(gconstpointer object, gpointer) {
    return g_object_ref(const_cast<gpointer>(object));
}

struct CheckedAddress {
    GNetworkAddress parent;
    // Set once by checked_address_new and released in finalize.
    GList* addresses; // GSocketAddress*, owned
};
struct CheckedAddressClass {
    GNetworkAddressClass parent_class;
};

void checked_address_connectable_init(GSocketConnectableIface* iface);

G_DEFINE_TYPE_WITH_CODE(CheckedAddress, checked_address, G_TYPE_NETWORK_ADDRESS,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SOCKET_CONNECTABLE,
                                              checked_address_connectable_init))

void checked_address_init(CheckedAddress*) {}

void checked_address_finalize(GObject* object) {
    g_list_free_full(reinterpret_cast<CheckedAddress*>(object)->addresses, g_object_unref);
    G_OBJECT_CLASS(checked_address_parent_class)->finalize(object);
}

void checked_address_class_init(CheckedAddressClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = checked_address_finalize;
}

// Each enumeration gets its own copy, starting from the first address, so a second connection
// attempt sees the full list again.
GSocketAddressEnumerator* checked_address_enumerate(GSocketConnectable* connectable) {
    auto* e = static_cast<CheckedEnumerator*>(g_object_new(checked_enumerator_get_type(), nullptr));
    e->all = g_list_copy_deep(reinterpret_cast<CheckedAddress*>(connectable)->addresses, ref_copy,
                              nullptr);
    e->remaining = e->all;
    return G_SOCKET_ADDRESS_ENUMERATOR(e);
}

// Proxies are off, but a proxy enumeration must not resolve the name either.
void checked_address_connectable_init(GSocketConnectableIface* iface) {
    iface->enumerate = checked_address_enumerate;
    iface->proxy_enumerate = checked_address_enumerate;
}

// Takes the addresses (GSocketAddress*).
GSocketConnectable* checked_address_new(const char* host, guint port, const char* scheme,
                                        GList* addresses) {
    // Host, port and scheme go to the GNetworkAddress properties that TLS uses. The caller gets
    // the object's single reference.
    auto* self = static_cast<CheckedAddress*>(g_object_new(
        checked_address_get_type(), "hostname", host, "port", port, "scheme", scheme, nullptr));
    self->addresses = addresses;
    return G_SOCKET_CONNECTABLE(self);
}

// --- One call ----------------------------------------------------------------------------------

bool same_host(GUri* a, GUri* b) {
    // Compared without regard to ASCII case; a missing host on either side never counts as the
    // same. Scheme and port are not compared.
    const char* ha = g_uri_get_host(a);
    const char* hb = g_uri_get_host(b);
    return ha && hb && g_ascii_strcasecmp(ha, hb) == 0;
}

bool is_redirect(guint status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Returns a GUri the caller must unref, or nullptr unless the scheme is http or https (any case)
// and the host is non-empty. G_URI_FLAGS_ENCODED keeps percent-escapes as written.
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

class Call;

// Calls on the wire and waiting, per company; touched on the service thread only.
struct CompanyCalls {
    // `running` counts calls holding a place; `waiting` is FIFO and is drained in order by
    // release_place.
    int running = 0;
    std::deque<Call*> waiting;
};

// A company's entry is created on first use and erased by release_place once nothing is running or
// waiting.
std::map<std::int64_t, CompanyCalls>& company_calls() {
    static std::map<std::int64_t, CompanyCalls> calls;
    return calls;
}

// A call owns itself from begin() until finish(), which hands the answer to `done` and deletes
// it. Each hop (the first request and every redirect) resolves, checks and connects afresh.
class Call {
  public:
    // method_ and body_ are copied from request_ after it is moved in, which relies on request_
    // being declared before them. A redirect may change these copies while request_ keeps the
    // original.
    Call(OutboundRequest request, OutboundDone done)
        : request_(std::move(request)), done_(std::move(done)), started_(Clock::now()),
          method_(request_.method), body_(request_.body) {}

    void begin() {
        uri_ = parse_web_uri(request_.url);
        if (!uri_) return finish("地址无效：只支持 http:// 或 https:// 地址");
        // The deadline counts from begin(), so time spent queued counts against timeout_ms; a
        // value below 1 becomes 1 ms.
        deadline_ = g_timeout_source_new(static_cast<guint>(std::max(1, request_.timeout_ms)));
        g_source_set_callback(deadline_, on_deadline, this, nullptr);
        // Attached to the thread-default context, the same context on which this thread's async
        // GIO calls complete.
        GMainContext* context = g_main_context_ref_thread_default();
        g_source_attach(deadline_, context);
        g_main_context_unref(context);

        CompanyCalls& company = company_calls()[request_.tenant_id];
        // With kOutboundCallsPerCompany calls running, the next call waits. Once
        // kOutboundWaitingPerCompany calls are waiting, further calls end at once without holding
        // a place.
        if (company.running < kOutboundCallsPerCompany) return start();
        if (company.waiting.size() >= kOutboundWaitingPerCompany)
            return finish("本企业同时进行的外部调用过多，请稍后再试");
        company.waiting.push_back(this);
        waiting_ = true;
    }

    // Runs from begin() or from release_place when another call of the same company ends.
    void start() {
        waiting_ = false;
        running_ = true;
        ++company_calls()[request_.tenant_id].running;
        resolve();
    }

  private:
    // A queued call leaves the queue and ends here. For a running call, the current hop is
    // cancelled, and the failing callback then reports kTimedOut because expired_ is set.
    static gboolean on_deadline(gpointer data) {
        auto* call = static_cast<Call*>(data);
        call->expired_ = true;
        if (call->waiting_) {
            auto& queue = company_calls()[call->request_.tenant_id].waiting;
            queue.erase(std::find(queue.begin(), queue.end(), call));
            call->finish(kTimedOut);
        } else if (call->hop_cancellable_) {
            g_cancellable_cancel(call->hop_cancellable_);
        }
        return G_SOURCE_REMOVE;
    }

    void resolve() {
        // A fresh cancellable per hop, so cancelling one hop in end_hop never touches the next.
        hop_cancellable_ = g_cancellable_new();
        const char* host = g_uri_get_host(uri_);
        // An IP literal skips DNS but still goes through connect's check.
        if (GInetAddress* literal = g_inet_address_new_from_string(host))
            return connect(g_list_append(nullptr, literal));
        g_resolver_lookup_by_name_async(g_resolver_get_default(), host, hop_cancellable_,
                                        on_resolved, this);
    }

    static void on_resolved(GObject* resolver, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, &error);
        g_clear_error(&error);
        // Resolver errors are discarded: a failed lookup reads as an unreachable target unless the
        // deadline had fired.
        if (!addresses) return call->finish(call->expired_ ? kTimedOut : kUnreachableTarget);
        call->connect(addresses);
    }

    // Every address must pass; the connection may then use any of them, and no other.
    void connect(GList* addresses) {
        const bool https = g_ascii_strcasecmp(g_uri_get_scheme(uri_), "https") == 0;
        int port = g_uri_get_port(uri_);
        // g_uri_get_port gives -1 when the URL names no port.
        if (port < 0) port = https ? 443 : 80;
        bool refused = false;
        GList* targets = nullptr;
        for (GList* l = addresses; l; l = l->next) {
            auto* address = G_INET_ADDRESS(l->data);
            // One internal address refuses the whole call, so a name that resolves to both a
            // public and a private address cannot reach the private one.
            if (!private_targets_allowed.load() && is_internal(address)) refused = true;
            targets = g_list_append(targets,
                                    g_inet_socket_address_new(address, static_cast<guint16>(port)));
        }
        // Frees the resolved list and its GInetAddress references; the socket addresses made above
        // hold their own.
        g_resolver_free_addresses(addresses);
        if (refused) {
            g_list_free_full(targets, g_object_unref);
            return finish(kUnreachableTarget);
        }
        GSocketConnectable* target = checked_address_new(
            g_uri_get_host(uri_), static_cast<guint>(port), https ? "https" : "http", targets);
        // A new session per hop with proxy-resolver set to null, so no proxy is consulted and
        // connections go only to the checked targets.
        session_ = soup_session_new_with_options("remote-connectable", target, "proxy-resolver",
                                                 nullptr, "user-agent", "yanchu-server", nullptr);
        // The session holds its own reference to the connectable.
        g_object_unref(target);

        msg_ = soup_message_new_from_uri(method_.c_str(), uri_);
        // answered() and redirect() handle redirects themselves, checking each new host again.
        soup_message_add_flags(msg_, SOUP_MESSAGE_NO_REDIRECT);
        SoupMessageHeaders* headers = soup_message_get_request_headers(msg_);
        std::string content_type = "application/octet-stream";
        // A Content-Type header is taken out and used as the body's type, defaulting to
        // application/octet-stream; every other header replaces any earlier value.
        for (const auto& [name, value] : request_.headers) {
            if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
                content_type = value;
            else
                soup_message_headers_replace(headers, name.c_str(), value.c_str());
        }
        // An empty body sends no body at all, which is also the state after a redirect turned the
        // method into GET.
        if (!body_.empty()) {
            GBytes* bytes = g_bytes_new(body_.data(), body_.size());
            soup_message_set_request_body_from_bytes(msg_, content_type.c_str(), bytes);
            g_bytes_unref(bytes);
        }
        // Lets on_sent tell a failure before connecting from a failure after it.
        g_signal_connect(msg_, "network-event", G_CALLBACK(on_network_event), this);
        soup_session_send_async(session_, msg_, G_PRIORITY_DEFAULT, hop_cancellable_, on_sent,
                                this);
    }

    static void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*,
                                 gpointer data) {
        if (event == G_SOCKET_CLIENT_CONNECTED) static_cast<Call*>(data)->connected_ = true;
    }

    static void on_sent(GObject* session, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        call->stream_ = soup_session_send_finish(SOUP_SESSION(session), result, &error);
        if (!call->stream_) {
            // Before a connection stands, refused, unreachable and filtered all read the same.
            std::string why = call->expired_ ? kTimedOut
                              : call->connected_ ? std::string("对方未正常应答：") + error->message
                                                 : kUnreachableTarget;
            g_clear_error(&error);
            return call->finish(why);
        }
        call->answered();
    }

    // hop_ counts redirects already followed, with the first request as hop 0. A sixth consecutive
    // redirect therefore ends the call with its status recorded.
    void answered() {
        const guint status = soup_message_get_status(msg_);
        if (is_redirect(status) && hop_ < kMaxRedirects) return redirect(status);
        out_.status = static_cast<int>(status);
        if (is_redirect(status)) return finish("跳转次数过多");
        // A declared length over max_response_bytes ends the call before reading; otherwise the
        // limit is enforced chunk by chunk in on_read.
        goffset declared =
            soup_message_headers_get_content_length(soup_message_get_response_headers(msg_));
        if (declared > static_cast<goffset>(request_.max_response_bytes))
            return finish("响应超过大小上限");
        read_more();
    }

    void redirect(guint status) {
        const char* location =
            soup_message_headers_get_one(soup_message_get_response_headers(msg_), "Location");
        // A relative Location is resolved against the current URL. The result is then printed and
        // parsed again, so the new URL gets the same http(s) and host checks as the first.
        GUri* next =
            location ? g_uri_parse_relative(uri_, location, G_URI_FLAGS_ENCODED, nullptr) : nullptr;
        GUri* checked = nullptr;
        if (next) {
            char* text = g_uri_to_string(next);
            checked = parse_web_uri(text);
            g_free(text);
            g_uri_unref(next);
        }
        // A redirect not followed is still the answer that came: callers report its status.
        if (!checked || !same_host(uri_, checked)) out_.status = static_cast<int>(status);
        if (!checked) return finish("对方返回了无效的跳转地址");
        if (!same_host(uri_, checked)) {
            g_uri_unref(checked);
            return finish("拒绝跳转到其他主机");
        }
        // Releases the finished hop before the next one begins with a new cancellable.
        end_hop();
        g_uri_unref(uri_);
        uri_ = checked;
        ++hop_;
        // As browsers do: 303, and 301/302 after a POST, continue as a GET.
        if (status == 303 || ((status == 301 || status == 302) && method_ == "POST")) {
            method_ = "GET";
            body_.clear();
        }
        // The new hop resolves and checks its addresses again, even for the same host.
        resolve();
    }

    void read_more() {
        g_input_stream_read_bytes_async(stream_, kReadChunk, G_PRIORITY_DEFAULT, hop_cancellable_,
                                        on_read, this);
    }

    static void on_read(GObject* stream, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<Call*>(data);
        GError* error = nullptr;
        GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(stream), result, &error);
        if (!bytes) {
            std::string why =
                call->expired_ ? kTimedOut : std::string("读取响应失败：") + error->message;
            g_clear_error(&error);
            return call->finish(why);
        }
        gsize size = 0;
        const auto* piece = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // A read of zero bytes marks the end of the body, and the call succeeds with an empty
        // error.
        if (size == 0) {
            g_bytes_unref(bytes);
            call->read_all_ = true;
            return call->finish("");
        }
        // Example: with a limit of 1,000,000 bytes, 990,000 already held and a 16,384-byte chunk,
        // the total of 1,006,384 is over the limit, so the call fails.
        if (call->out_.body.size() + size > call->request_.max_response_bytes) {
            g_bytes_unref(bytes);
            return call->finish("响应超过大小上限");
        }
        call->out_.body.append(piece, size);
        g_bytes_unref(bytes);
        call->read_more();
    }

    // An answer not read to its end is cancelled before closing, so closing never waits for
    // the rest of a slow body.
    void end_hop() {
        if (stream_) {
            if (!read_all_) g_cancellable_cancel(hop_cancellable_);
            g_input_stream_close(stream_, hop_cancellable_, nullptr);
            g_clear_object(&stream_);
        }
        if (msg_) {
            // Disconnecting keeps a late network-event from this message from setting connected_
            // during the next hop.
            g_signal_handlers_disconnect_by_data(msg_, this);
            g_clear_object(&msg_);
        }
        if (session_) {
            // Aborting drops any connection the session still holds.
            soup_session_abort(session_);
            g_clear_object(&session_);
        }
        g_clear_object(&hop_cancellable_);
        // Reset so the next hop starts as not yet connected.
        connected_ = false;
    }

    // Every call ends here, with its result known.
    void finish(std::string error) {
        // Clears the hop and the deadline, so no callback can reach this Call after it is deleted.
        end_hop();
        if (deadline_) {
            g_source_destroy(deadline_);
            g_source_unref(deadline_);
        }
        if (uri_) g_uri_unref(uri_);
        OutboundResponse out = std::move(out_);
        out.error = std::move(error);
        // An error discards any partial body, so callers get either the whole body or none.
        if (!out.error.empty()) out.body.clear();
        // Covers the whole call, including time queued and every redirect.
        out.duration_ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count());
        // Counted as ok when out.ok() holds, as http_error when an answer came without an error
        // text, and as no_answer otherwise.
        operations::count_outbound_call(out.ok()            ? "ok"
                                        : out.error.empty() ? "http_error"
                                                            : "no_answer");
        // done_, the tenant and running_ are copied out before delete this destroys them.
        OutboundDone done = std::move(done_);
        const std::int64_t tenant = request_.tenant_id;
        const bool held_place = running_;
        delete this;
        // Only a call that held a place frees one; a call refused or expired while queued never
        // held one. Freeing a place may start the company's next queued call before done runs.
        if (held_place) release_place(tenant);
        done(std::move(out));
    }

    static void release_place(std::int64_t tenant) {
        // The entry exists, since the ended call was counted in it.
        auto it = company_calls().find(tenant);
        CompanyCalls& company = it->second;
        --company.running;
        if (company.waiting.empty()) {
            if (company.running == 0) company_calls().erase(it);
            return;
        }
        Call* next = company.waiting.front();
        company.waiting.pop_front();
        next->start();
    }

    OutboundRequest request_;
    OutboundDone done_;
    OutboundResponse out_;
    Clock::time_point started_;
    std::string method_;
    std::string body_;
    GUri* uri_ = nullptr;
    GSource* deadline_ = nullptr;
    GCancellable* hop_cancellable_ = nullptr;
    SoupSession* session_ = nullptr;
    SoupMessage* msg_ = nullptr;
    GInputStream* stream_ = nullptr;
    // Redirects followed so far.
    int hop_ = 0;
    // True while the call sits in its company's waiting queue.
    bool waiting_ = false;
    // True once the call holds one of its company's running places, which finish releases.
    bool running_ = false;
    // Set by on_deadline, so later failures report the time-out.
    bool expired_ = false;
    bool connected_ = false;
    // Set when the body was read to its end, so end_hop closes the stream without cancelling.
    bool read_all_ = false;
};

} // namespace

// Text that does not parse as an IP address counts as internal.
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

// The Call owns itself from here on, and its result reaches `done` through finish.
void send_outbound(OutboundRequest request, OutboundDone done) {
    (new Call(std::move(request), std::move(done)))->begin();
}

} // namespace yanchu
