/*
 * Serves the service over HTTP with libsoup: one Server::Impl owns the SoupServer, sends every
 * request through on_request, and gives each router WebSocket prefix under /api both a plain
 * handler and a WebSocket handler. As a message is read, on_started attaches a RequestRecord and a
 * ReadTimer as GObject data and applies the per-address connection limit. on_got_headers then
 * sizes the body by route, and on_got_chunk feeds it into a RequestBody. handle dispatches to API
 * routes, health and metrics, uploads or static files. A handler's Response is sent whole,
 * streamed chunk by chunk, or held paused until background or outside work ends. Requests refused
 * mid-read are answered on the socket and flagged so later stages skip them; call listen() before
 * run().
 */
#include "core/server.hpp"

#include "core/app.hpp"
#include "core/audit.hpp"
#include "core/auth.hpp"
#include "core/client_address.hpp"
#include "core/connections.hpp"
#include "core/http_error.hpp"
#include "core/jobs.hpp"
#include "core/operations.hpp"
#include "core/outside_input.hpp"
#include "core/request_body.hpp"
#include "core/router.hpp"
#include "core/sign_out.hpp"
#include "core/static_files.hpp"
#include "core/uploads.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <map>
#include <stdexcept>

namespace yanchu {

namespace {

// Keys for per-message state kept as GObject data on the SoupServerMessage; the record, timer and
// too-large text are freed with the message, while the refused key holds the refusal status as a
// plain int.
constexpr const char* kRecordKey = "yanchu-request";
constexpr const char* kTimerKey = "yanchu-read-timer";
constexpr const char* kTooLargeKey = "yanchu-too-large";
constexpr const char* kRefusedKey = "yanchu-refused";
// The largest refused body still read (and dropped) so that the client sees the refusal.
constexpr std::size_t kMaxDrainedBytes = 64u * 1024u * 1024u;

using Clock = std::chrono::steady_clock;

// Percent-decodes the URI path, so "/api/a%20b" becomes "/api/a b"; a missing path is treated as
// "/".
std::string decoded_path(SoupServerMessage* msg) {
    const char* raw = g_uri_get_path(soup_server_message_get_uri(msg));
    // g_uri_unescape_string returns a new allocation or null, hence the fallback below and the
    // g_free after the copy.
    char* unescaped = g_uri_unescape_string(raw ? raw : "/", nullptr);
    // Invalid escapes (or an escaped NUL) leave the raw path, which then matches nothing.
    std::string path = unescaped ? unescaped : (raw ? raw : "/");
    g_free(unescaped);
    return path;
}

// Copies a decoded query table into a std::map; a null table gives an empty map and a key without
// a value maps to "".
std::map<std::string, std::string> query_map(GHashTable* query) {
    std::map<std::string, std::string> out;
    if (!query) return out;
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init(&it, query);
    while (g_hash_table_iter_next(&it, &key, &value))
        out[static_cast<const char*>(key)] = value ? static_cast<const char*>(value) : "";
    return out;
}

// Decodes the raw query string of the message's own URI with soup_form_decode; the table is
// destroyed once copied, and a URI without a query gives an empty map.
std::map<std::string, std::string> query_of(SoupServerMessage* msg) {
    const char* q = g_uri_get_query(soup_server_message_get_uri(msg));
    if (!q) return {};
    GHashTable* table = soup_form_decode(q);
    auto out = query_map(table);
    g_hash_table_destroy(table);
    return out;
}

void add_cors(SoupServerMessage* msg) {
    // Tokens travel in the Authorization header, never in cookies, so any origin may call: a
    // foreign page cannot borrow a user's session. This covers the desktop shell's private
    // scheme origin and browsers alike.
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    // Replace rather than append keeps a single value however often this runs for one message;
    // Expose-Headers lets page script read Content-Disposition, which browsers otherwise hide from
    // cross-origin callers.
    soup_message_headers_replace(h, "Access-Control-Allow-Origin", "*");
    soup_message_headers_replace(h, "Access-Control-Expose-Headers", "Content-Disposition");
}

// Appends the next piece of a streamed body each time the previous one is written; libsoup
// asks for the next chunk right after "wrote-chunk", so the body never runs dry before it ends.
struct BodyStream {
    // Yields the next piece of the body; an empty string means the body is finished.
    std::function<std::string()> next;

    // Runs once from send_stream to prime the body and then on every "wrote-chunk". An exception
    // is treated like an empty piece, so the body is completed early. Disconnecting runs the
    // destroy notify set in send_stream, which deletes this BodyStream, so nothing of `self` is
    // touched afterwards.
    static void append_next(SoupServerMessage* msg, gpointer data) {
        auto* self = static_cast<BodyStream*>(data);
        SoupMessageBody* body = soup_server_message_get_response_body(msg);
        std::string piece;
        try {
            piece = self->next();
        } catch (const std::exception& e) {
            // Headers are gone already: all that is left is to end the body early.
            g_warning("streamed answer stopped: %s", e.what());
        }
        if (piece.empty()) {
            g_signal_handlers_disconnect_by_func(msg, reinterpret_cast<gpointer>(&append_next),
                                                 data);
            soup_message_body_complete(body);
            return;
        }
        // SOUP_MEMORY_COPY is needed because `piece` is a local string gone when this returns.
        soup_message_body_append(body, SOUP_MEMORY_COPY, piece.data(), piece.size());
    }
};

// The length is unknown, so the answer uses chunked encoding. Accumulation is off so that written
// chunks are not kept in memory. The BodyStream belongs to the signal connection, and the first
// append_next hands libsoup something to write, which then drives the "wrote-chunk" cycle.
void send_stream(SoupServerMessage* msg, const Response& r) {
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
    soup_message_headers_set_content_type(h, r.content_type.c_str(), nullptr);
    soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    soup_message_body_set_accumulate(body, FALSE);
    // Heap-allocated because it must outlive this call; the destroy notify passed with the handler
    // deletes it.
    auto* stream = new BodyStream{r.stream};
    g_signal_connect_data(
        msg, "wrote-chunk", G_CALLBACK(&BodyStream::append_next), stream,
        +[](gpointer data, GClosure*) { delete static_cast<BodyStream*>(data); },
        static_cast<GConnectFlags>(0));
    BodyStream::append_next(msg, stream);
}

void send(SoupServerMessage* msg, const Response& r) {
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    for (const auto& [name, value] : r.headers)
        soup_message_headers_append(h, name.c_str(), value.c_str());
    // Custom headers were added first, so streamed, file and plain answers all carry them.
    if (r.stream) return send_stream(msg, r);
    if (!r.file.empty()) {
        GError* error = nullptr;
        // A file answer is memory-mapped rather than read into a string. If mapping fails, a JSON
        // 500 is sent and r.status is ignored.
        GMappedFile* mapped = g_mapped_file_new(r.file.c_str(), FALSE, &error);
        if (!mapped) {
            g_clear_error(&error);
            std::string body = nlohmann::json{{"detail", "文件读取失败"}}.dump();
            soup_server_message_set_status(msg, 500, nullptr);
            soup_server_message_set_response(msg, "application/json; charset=utf-8",
                                             SOUP_MEMORY_COPY, body.data(), body.size());
            return;
        }
        GBytes* bytes = g_mapped_file_get_bytes(mapped);
        // The GBytes from g_mapped_file_get_bytes holds its own reference to the mapping, so the
        // mapped file can be released here.
        g_mapped_file_unref(mapped);
        soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
        soup_message_headers_set_content_type(h, r.content_type.c_str(), nullptr);
        soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes);
        g_bytes_unref(bytes);
        return;
    }
    soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
    soup_server_message_set_response(msg, r.content_type.c_str(), SOUP_MEMORY_COPY, r.body.data(),
                                     r.body.size());
}

// Sends {"detail": ...} as JSON; Retry-After is added only for a positive value, so retry_after 30
// gives "Retry-After: 30".
void send_error(SoupServerMessage* msg, int status, const std::string& detail,
                long retry_after = 0) {
    Response r = Response::json({{"detail", detail}}, status);
    if (retry_after > 0) r.header("Retry-After", std::to_string(retry_after));
    send(msg, r);
}

// Every refused request also ends its connection: a client told "no" must not keep a socket
// (a refused WebSocket handshake would otherwise sit in CLOSE-WAIT for ever).
void refuse(SoupServerMessage* msg, int status, const std::string& detail) {
    // keeps_alive later finds this header, so on_finished does not hand the socket back to wait
    // for another request.
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                 "close");
    send_error(msg, status, detail);
}

// Ends a connection at once: the next read or write of libsoup fails and it drops the
// connection and its message.
void cut_connection(SoupServerMessage* msg) {
    // Shuts the socket down in both directions; a message without a socket is left alone.
    if (GSocket* socket = soup_server_message_get_socket(msg))
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

// Writes a whole error answer straight onto the socket of `msg`, where nothing else has been
// written for this request yet.
void answer_on_socket(SoupServerMessage* msg, int status, const char* reason,
                      const std::string& detail) {
    // A hand-built HTTP/1.1 answer with its own Content-Length and Connection: close. The CORS
    // header is written here because libsoup's response headers are bypassed entirely.
    std::string body = nlohmann::json{{"detail", detail}}.dump();
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason +
                         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                         std::to_string(body.size()) +
                         "\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n" + body;
    if (GSocket* socket = soup_server_message_get_socket(msg))
        g_socket_send(socket, answer.data(), answer.size(), nullptr, nullptr);
}

// Answers a request whose body is still arriving and ends the connection: libsoup itself would
// read the whole body first.
void refuse_while_reading(SoupServerMessage* msg, int status, const char* reason,
                          const std::string& detail) {
    answer_on_socket(msg, status, reason, detail);
    // Take the connection from libsoup once its read loop has returned, and close it: libsoup
    // would otherwise wait for the rest of the body.
    soup_server_message_pause(msg);
    // High-priority idle, so the steal happens on the next loop turn ahead of default sources. The
    // message is referenced until then, and g_object_unref, given as the destroy notify, drops
    // that reference.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer data) -> gboolean {
            auto* m = static_cast<SoupServerMessage*>(data);
            // Stealing takes the stream from libsoup, which stops handling the message; closing it
            // ends the TCP connection.
            if (GIOStream* stream = soup_server_message_steal_connection(m)) {
                g_io_stream_close(stream, nullptr, nullptr);
                g_object_unref(stream);
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(msg), g_object_unref);
}

// Whether libsoup keeps the connection of an answered request open for the next one.
bool keeps_alive(SoupServerMessage* msg) {
    // Follows HTTP's rule: "close" in either the request or the response ends the connection,
    // HTTP/1.1 keeps it by default, and HTTP/1.0 keeps it only when the request asks for
    // Keep-Alive. A 1.0 request without that header therefore gives false.
    SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
    SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
    if (soup_message_headers_header_contains(response, "Connection", "close") ||
        soup_message_headers_header_contains(request, "Connection", "close"))
        return false;
    return soup_server_message_get_http_version(msg) != SOUP_HTTP_1_0 ||
           soup_message_headers_header_contains(request, "Connection", "Keep-Alive");
}

// The chat page is the one page other sites may frame (the embed widget does); every other
// page of the front end refuses to be framed.
bool is_chat_page(std::string_view path) {
    // "/chat" and "/chat/x" match; "/chatroom" does not.
    return path == "/chat" || path.starts_with("/chat/");
}

// Sets both the older X-Frame-Options header and the CSP frame-ancestors rule, so browsers that
// honour only one of them still refuse framing.
void add_frame_guard(SoupServerMessage* msg) {
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(h, "X-Frame-Options", "DENY");
    soup_message_headers_replace(h, "Content-Security-Policy", "frame-ancestors 'none'");
}

// Public routes admit anyone, including a request without a caller. Otherwise no caller gives 401,
// and a role missing from route.roles gives 403, so a non-public route with an empty roles list
// refuses everyone. `status` and `detail` are written only when this returns false.
bool admits(const Router::Route& route, const std::optional<Caller>& caller, int& status,
            std::string& detail) {
    if (route.is_public) return true;
    if (!caller) {
        status = 401;
        detail = "登录已失效，请重新登录";
        return false;
    }
    if (std::find(route.roles.begin(), route.roles.end(), caller->role) == route.roles.end()) {
        status = 403;
        detail = "没有权限执行此操作";
        return false;
    }
    return true;
}

} // namespace

// State behind Server: the libsoup server, the periodic stale-socket check, the body limits and
// per-address connection bookkeeping. Its callbacks all receive `this` as user data, so it must
// outlive the SoupServer's handlers.
struct Server::Impl {
    App& app;
    Router& router;
    // Owned; disconnected and released in the destructor.
    SoupServer* server = nullptr;
    // Source id of the stale-socket timer, removed in the destructor.
    guint socket_check = 0;
    EdgeLimits limits;
    // Counts connections per client address and tracks when each socket starts or awaits a
    // request.
    Connections connections;

    Impl(App& a, Router& r, EdgeLimits l)
        : app(a), router(r), limits(l),
          connections(l.max_connections_per_address, a.options.unlimited_addresses,
                      a.options.trusted_proxies, a.options.header_timeout_seconds) {
        // The catch-all handler (null path) receives every request. Each WebSocket path also gets
        // a plain handler, so the handshake reaches on_request and check_websocket before
        // libsoup's WebSocket handler completes it; that happens only while the status stays
        // unset.
        server = soup_server_new("server-header", "yanchu-server", nullptr);
        soup_server_add_handler(server, nullptr, &Impl::on_request, this, nullptr);
        for (const std::string& prefix : router.websocket_prefixes()) {
            std::string full = "/api" + prefix;
            soup_server_add_handler(server, full.c_str(), &Impl::on_request, this, nullptr);
            soup_server_add_websocket_handler(server, full.c_str(), nullptr, nullptr,
                                              &Impl::on_websocket, this, nullptr);
        }
        g_signal_connect(server, "request-started", G_CALLBACK(&Impl::on_started), this);
        // Every socket_check_seconds, close_stale_sockets runs on the app; the source stays until
        // the destructor removes it.
        socket_check = g_timeout_add_seconds(
            static_cast<guint>(app.options.socket_check_seconds),
            +[](gpointer data) -> gboolean {
                close_stale_sockets(static_cast<Impl*>(data)->app);
                return G_SOURCE_CONTINUE;
            },
            this);
        g_signal_connect(server, "request-finished", G_CALLBACK(&Impl::on_finished), this);
        g_signal_connect(server, "request-aborted", G_CALLBACK(&Impl::on_aborted), this);
    }

    ~Impl() {
        // The timer goes first so it cannot fire with a destroyed Impl; then listeners are closed
        // and the server released.
        g_source_remove(socket_check);
        soup_server_disconnect(server);
        g_object_unref(server);
    }

    // The time-outs of one request: its headers must arrive within the header time-out of the
    // connection becoming ready for it; then its body may pause no longer than the body
    // time-out, and must be whole by the body deadline (a body trickled in a byte at a time
    // never pauses long). The timer lives and dies with the message.
    struct ReadTimer {
        // The message owns this timer through GObject data, so the pointer stays valid for the
        // timer's whole life.
        SoupServerMessage* msg; // not owned
        guint source = 0;
        // Pause clock: reset when armed and refreshed by on_got_chunk as body chunks arrive.
        Clock::time_point last_progress = Clock::now();
        int limit_seconds = 0;
        // Set only for the body phase; the header phase has no deadline of its own.
        std::optional<Clock::time_point> deadline;
        int deadline_seconds = 0;

        ~ReadTimer() {
            if (source) g_source_remove(source);
        }
        // Used for headers from on_started. Nothing refreshes last_progress while headers are
        // read, so this acts as a fixed header time-out.
        void arm(int seconds) {
            limit_seconds = seconds;
            last_progress = Clock::now();
            schedule(std::chrono::seconds(seconds));
        }
        // Example: pause 30 s and deadline 300 s. A chunk every 10 s never trips the pause, but at
        // 300 s fire answers 408.
        void arm_body(int pause_seconds, int whole_seconds) {
            deadline_seconds = whole_seconds;
            deadline = Clock::now() + std::chrono::seconds(whole_seconds);
            arm(pause_seconds);
        }
        // Called on "got-body": once the body is whole, no read time-out applies while the handler
        // runs.
        void disarm() {
            if (source) g_source_remove(source);
            source = 0;
        }
        void schedule(Clock::duration after) {
            if (source) g_source_remove(source);
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(after).count();
            // At least 1 ms, so a remaining time rounded to zero or below still schedules a real
            // timeout.
            source = g_timeout_add(static_cast<guint>(std::max<long long>(ms, 1)), &ReadTimer::fire,
                                   this);
        }
        static gboolean fire(gpointer data) {
            auto* t = static_cast<ReadTimer*>(data);
            // Cleared first because returning G_SOURCE_REMOVE destroys the source, and schedule or
            // the destructor would otherwise remove a dead id.
            t->source = 0;
            auto now = Clock::now();
            // The deadline is checked before the pause: a body over its total time gets a 408
            // answer, while a mere pause (or silent headers) only cuts the connection without one.
            if (t->deadline && now >= *t->deadline) {
                refuse_while_reading(t->msg, 408, "Request Timeout",
                                     "请求内容未能在 " + std::to_string(t->deadline_seconds) +
                                         " 秒内传完，请检查网络后重试");
                mark_refused(t->msg, 408);
                return G_SOURCE_REMOVE;
            }
            auto pause_end = t->last_progress + std::chrono::seconds(t->limit_seconds);
            if (now >= pause_end) {
                cut_connection(t->msg);
                return G_SOURCE_REMOVE;
            }
            // Sleeps again until the earlier of pause end and deadline. Example: limit 30 s and
            // last chunk at 20 s; a wake at 30 s reschedules 20 s later, at 50 s.
            t->schedule((t->deadline ? std::min(pause_end, *t->deadline) : pause_end) - now);
            return G_SOURCE_REMOVE;
        }
    };

    // Null when no timer is attached to the message.
    static ReadTimer* timer_of(SoupServerMessage* msg) {
        return static_cast<ReadTimer*>(g_object_get_data(G_OBJECT(msg), kTimerKey));
    }

    // First hook for each request on a connection. It attaches the request record and the read
    // timer and applies the per-address limit before any header is read.
    static void on_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto* record = new operations::RequestRecord;
        g_object_set_data_full(G_OBJECT(msg), kRecordKey, record, [](gpointer p) {
            delete static_cast<operations::RequestRecord*>(p);
        });
        // Set on libsoup's response headers, so answers sent through libsoup carry the id; answers
        // written straight on the socket do not.
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "X-Request-Id",
                                     record->id.c_str());
        auto* timer = new ReadTimer{msg};
        g_object_set_data_full(G_OBJECT(msg), kTimerKey, timer,
                               [](gpointer p) { delete static_cast<ReadTimer*>(p); });
        // Armed before admission, so even a refused connection is bounded in time.
        timer->arm(self->app.options.header_timeout_seconds);
        GSocket* socket = soup_server_message_get_socket(msg);
        self->connections.request_started(socket);
        // No header is read yet, so this is the connection's peer: a connection is counted
        // once, and a proxy's kept-alive connection carries requests of many clients.
        if (!self->connections.admit(socket,
                                     client_address(msg, self->app.options.trusted_proxies))) {
            // One connection too many for its address: ended before a byte of it is read.
            answer_on_socket(msg, 429, "Too Many Requests", "来自同一地址的连接过多，请稍后再试");
            mark_refused(msg, 429);
            cut_connection(msg);
            return;
        }
        // Connected only for admitted connections, so a refused one never sizes or stores a body.
        g_signal_connect(msg, "got-headers", G_CALLBACK(&Impl::on_got_headers), self);
        g_signal_connect(msg, "got-chunk", G_CALLBACK(&Impl::on_got_chunk), self);
        g_signal_connect(msg, "got-body", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                             if (ReadTimer* t = timer_of(m)) t->disarm();
                         }),
                         nullptr);
    }

    // Sizes the body by route before any of it is read: the route's cap, in memory or spooled
    // to disk for uploads. A body announced larger than the cap is refused at once.
    static void on_got_headers(SoupServerMessage* msg, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Already answered on the socket; nothing more is read into memory.
        if (g_object_get_data(G_OBJECT(msg), kRefusedKey)) return;
        // The header phase is over, so the pause clock and total deadline of the body take over.
        if (ReadTimer* t = timer_of(msg))
            t->arm_body(self->app.options.body_timeout_seconds, self->limits.body_deadline_seconds);
        // A status already set means the answer is decided, so there is nothing to size.
        if (soup_server_message_get_status(msg) != 0) return;
        SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
        // Accumulation off means libsoup keeps no copy of its own; chunks reach only the
        // RequestBody attached below.
        soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);

        std::string path = decoded_path(msg);
        bool upload = false;
        // substr(4) drops "/api" but keeps the leading slash, the same relative form handle_api
        // passes to the router.
        if (path.starts_with("/api/")) {
            Router::Match match =
                self->router.match(soup_server_message_get_method(msg), path.substr(4));
            upload = match.route && match.route->upload;
        }
        std::size_t limit = upload ? kMaxUploadBodyBytes : kMaxBodyBytes;
        std::string too_large = upload ? "文件过大，单个文件不能超过 50 MB"
                                       : "请求内容过大，不能超过 " +
                                             std::to_string(kMaxBodyBytes / 1024 / 1024) + " MB";

        // A chunked body announces nothing and counts as 0 here, so only the running check in
        // on_got_chunk catches it.
        goffset announced =
            soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH
                ? soup_message_headers_get_content_length(headers)
                : 0;
        if (announced > static_cast<goffset>(limit)) {
            add_cors(msg);
            // A client waiting for "100 Continue" gets the refusal instead and sends nothing;
            // a body a little too large is read and dropped (nothing is kept), so a browser
            // sees the answer; anything larger ends the connection at once.
            bool waits = soup_message_headers_get_expectations(headers) & SOUP_EXPECTATION_CONTINUE;
            // Example: a body announced above its cap and above 64 MiB, without Expect:
            // 100-continue, is answered on the socket and its connection ended. The refuse branch
            // goes through libsoup normally and is logged by on_finished, so only the other branch
            // calls mark_refused.
            if (waits || announced <= static_cast<goffset>(kMaxDrainedBytes)) {
                refuse(msg, 413, too_large);
            } else {
                refuse_while_reading(msg, 413, "Payload Too Large", too_large);
                mark_refused(msg);
            }
            return;
        }
        // Constructing a RequestBody can throw (for uploads it spools into data_dir/incoming);
        // that is answered with 503 while the body is still arriving.
        RequestBody* body = nullptr;
        try {
            body = upload ? new RequestBody(limit, self->app.options.data_dir / "incoming")
                          : new RequestBody(limit);
        } catch (const std::exception& e) {
            g_warning("cannot receive a request body: %s", e.what());
            refuse_while_reading(msg, 503, "Service Unavailable",
                                 "服务器暂时无法接收文件，请稍后重试");
            mark_refused(msg, 503);
            return;
        }
        // The message owns the body from here; handlers find it under kRequestBodyKey.
        g_object_set_data_full(G_OBJECT(msg), kRequestBodyKey, body,
                               [](gpointer p) { delete static_cast<RequestBody*>(p); });
        // Kept for on_got_chunk, which needs the route's wording if a chunked body outgrows the
        // cap.
        g_object_set_data_full(G_OBJECT(msg), kTooLargeKey, new std::string(too_large),
                               [](gpointer p) { delete static_cast<std::string*>(p); });
    }

    static void on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer) {
        // Every chunk refreshes the pause clock, even when no body is being kept.
        if (ReadTimer* t = timer_of(msg)) t->last_progress = Clock::now();
        auto* body = static_cast<RequestBody*>(g_object_get_data(G_OBJECT(msg), kRequestBodyKey));
        if (!body) return;
        gsize size = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        // append returns false once the cap is passed. Setting the data to null runs its destroy
        // notify and frees the RequestBody, so later chunks find no body and are dropped.
        if (body->append(data, size)) return;
        g_object_set_data(G_OBJECT(msg), kRequestBodyKey, nullptr);
        auto* detail = static_cast<std::string*>(g_object_get_data(G_OBJECT(msg), kTooLargeKey));
        refuse_while_reading(msg, 413, "Payload Too Large", detail ? *detail : "请求内容过大");
        mark_refused(msg);
    }

    // A request answered straight on its socket: logged once here, not again as aborted.
    static void mark_refused(SoupServerMessage* msg, int status = 413) {
        log_line(msg, status, "refused while reading");
        // The status is stored as a pointer-sized int and is never zero, so on_request recovers it
        // with GPOINTER_TO_INT.
        g_object_set_data(G_OBJECT(msg), kRefusedKey, GINT_TO_POINTER(status));
    }

    static operations::RequestRecord* record_of(SoupServerMessage* msg) {
        return static_cast<operations::RequestRecord*>(
            g_object_get_data(G_OBJECT(msg), kRecordKey));
    }

    // `status` 0: the client went away before an answer.
    static void log_line(SoupServerMessage* msg, int status, std::string_view note = {}) {
        // The logged path is the raw URI path, not the decoded one used for routing.
        auto* record = record_of(msg);
        GUri* uri = soup_server_message_get_uri(msg);
        const char* method = soup_server_message_get_method(msg);
        if (!record || !uri || !method) return; // the connection ended before a request line
        const char* path = g_uri_get_path(uri);
        operations::finish_request(*record, method, path ? path : "/", status, note);
    }

    static void on_finished(SoupServer*, SoupServerMessage* msg, gpointer data) {
        // Logs the final status. A kept-alive connection is handed back to Connections to await
        // its next request.
        guint status = soup_server_message_get_status(msg);
        log_line(msg, static_cast<int>(status));
        // A WebSocket keeps its connection; it is not waiting for another request.
        if (status != SOUP_STATUS_SWITCHING_PROTOCOLS && keeps_alive(msg))
            static_cast<Impl*>(data)->connections.await_next_request(
                soup_server_message_get_socket(msg));
    }

    static void on_aborted(SoupServer*, SoupServerMessage* msg, gpointer) {
        // Requests flagged by mark_refused were logged there already; all others are logged with
        // status 0.
        if (g_object_get_data(G_OBJECT(msg), kRefusedKey)) return;
        log_line(msg, 0);
    }

    static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query,
                           gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // on_got_headers has already set the answer (for example a 413), so the handler must not
        // run.
        if (soup_server_message_get_status(msg) != 0) return; // refused while reading headers
        if (g_object_get_data(G_OBJECT(msg), kRefusedKey)) {
            // Already answered on the socket, which is shut: libsoup's attempt to send this
            // fails at once and it drops the connection.
            refuse(msg, GPOINTER_TO_INT(g_object_get_data(G_OBJECT(msg), kRefusedKey)),
                   "请求已被拒绝");
            return;
        }
        // Added here so every answer produced below carries the CORS headers.
        add_cors(msg);
        try {
            self->handle(msg, query);
        } catch (const std::exception& e) {
            g_warning("request failed: %s", e.what());
            send_error(msg, 500, "服务器内部错误，请稍后重试");
        }
    }

    // Order matters: CORS preflight for any path first, with no authentication; then /api; then
    // health and metrics; then uploads and the web root; anything left gets 404.
    void handle(SoupServerMessage* msg, GHashTable* query) {
        std::string method = soup_server_message_get_method(msg);
        std::string path = decoded_path(msg);

        // A 204 with no body; the allowed headers include Authorization, since tokens travel
        // there.
        if (method == "OPTIONS") {
            SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
            soup_message_headers_replace(h, "Access-Control-Allow-Methods",
                                         "GET, POST, PUT, PATCH, DELETE, OPTIONS");
            soup_message_headers_replace(h, "Access-Control-Allow-Headers",
                                         "Authorization, Content-Type");
            soup_message_headers_replace(h, "Access-Control-Max-Age", "600");
            soup_server_message_set_status(msg, 204, nullptr);
            return;
        }

        // Exactly "/api" yields an empty relative path. "/apix" does not match and falls through
        // to the static branches.
        if (path == "/api" || path.starts_with("/api/")) {
            handle_api(msg, method, path.substr(4), query);
            return;
        }

        if ((method == "GET" || method == "HEAD") && (path == "/healthz" || path == "/metrics")) {
            record_of(msg)->group = "operations";
            if (path == "/healthz") return send(msg, operations::healthz(app));
            // Metrics are refused by client address; healthz has no such check.
            if (!operations::metrics_allowed(client_address(msg, app.options.trusted_proxies)))
                return send_error(msg, 403, "此地址不能读取监控指标");
            return send(msg, operations::metrics(app));
        }

        if (method == "GET" || method == "HEAD") {
            if (path.starts_with("/uploads/")) {
                record_of(msg)->group = "uploads";
                // A null result from serve_upload falls through to the 404 below.
                if (auto r = serve_upload(app, path)) return send(msg, *r);
            } else if (!app.options.web_root.empty()) {
                // Added before serving, so a 404 on a non-chat path also refuses framing.
                if (!is_chat_page(path)) add_frame_guard(msg);
                if (auto r = serve_web_root(app.options.web_root, path)) return send(msg, *r);
            }
        }
        send_error(msg, 404, "页面不存在");
    }

    void handle_api(SoupServerMessage* msg, const std::string& method, const std::string& rel,
                    GHashTable* query) {
        // Matched case-insensitively; a handshake is only checked here, and libsoup completes it
        // unless check_websocket set a status.
        const char* upgrade =
            soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Upgrade");
        if (upgrade && g_ascii_strcasecmp(upgrade, "websocket") == 0) {
            check_websocket(msg, rel);
            return;
        }

        Router::Match match = router.match(method, rel);
        describe(msg, match);
        if (!match.route) {
            // 405 when the path exists under another method, 404 when no route has the path at
            // all.
            if (match.path_matched)
                send_error(msg, 405, "不支持的请求方法");
            else
                send_error(msg, 404, "接口不存在");
            return;
        }
        auto query_values = query_map(query);
        try {
            // Query values must be valid UTF-8; the HttpError carries the status and wording to
            // send.
            require_utf8_fields(query_values);
        } catch (const HttpError& e) {
            return send_error(msg, e.status(), e.detail());
        }
        Request req(app, msg, method, "/api" + rel, std::move(query_values));
        req.params = match.params;
        const char* auth = soup_message_headers_get_one(
            soup_server_message_get_request_headers(msg), "Authorization");
        // An invalid or unknown token leaves no caller, which non-public routes answer with 401.
        if (auth) req.caller = caller_for_token(app.db, bearer_token(auth));
        // Only callers belonging to a company tag the log record with it.
        if (req.caller && req.caller->tenant_id)
            record_of(msg)->company_id = *req.caller->tenant_id;

        int status = 0;
        std::string detail;
        if (!admits(*match.route, req.caller, status, detail))
            return send_error(msg, status, detail);

        // The audit entry is built from the request before the handler runs; audit records it only
        // if the answer is a 2xx.
        respond(
            msg, [&] { return match.route->handler(req); }, audit_entry(*match.route, req));
    }

    // Names the request in its log line and metrics by the route it reached, never by its path:
    // paths carry ids, and a scan of unknown paths must not grow the metrics without bound.
    static void describe(SoupServerMessage* msg, const Router::Match& match) {
        // Example: route segments ["bots", "{id}"] give route "/api/bots/{id}" and group "bots",
        // whatever id the path carried.
        auto* record = record_of(msg);
        if (!match.route) {
            record->group = "api_unknown";
            return;
        }
        record->route = "/api";
        for (const std::string& segment : match.route->segments)
            record->route += "/" + segment;
        record->group = match.route->segments.empty() ? "api" : match.route->segments.front();
    }

    // What the audit trail records if this request turns out to be a successful write.
    static std::optional<AuditEntry> audit_entry(const Router::Route& route, const Request& req) {
        // Public routes, anonymous callers and exempt method and path pairs leave no trail.
        if (route.is_public || !req.caller || is_audit_exempt(req.method, req.path))
            return std::nullopt;
        AuditEntry e;
        e.method = req.method;
        e.path = req.path;
        // Path parameters become "name=value" pairs joined by ", ", such as "id=7".
        for (const auto& [name, value] : req.params)
            e.target += (e.target.empty() ? "" : ", ") + name + "=" + value;
        e.tenant_id = req.caller->tenant_id;
        e.user_id = req.caller->user_id;
        e.username = req.caller->username;
        e.role = role_name(req.caller->role);
        e.impersonator_id = req.caller->impersonator_id;
        e.address = req.remote_address();
        return e;
    }

    void audit(const std::optional<AuditEntry>& entry, int status) {
        // Only statuses 200 to 299 are recorded; the stored entry is copied so that the status can
        // be filled in.
        if (!entry || status < 200 || status > 299) return;
        AuditEntry e = *entry;
        e.status = status;
        try {
            record_audit(app.db, e);
        } catch (const db::Error& error) {
            // The change itself is done; losing its trail line must not turn it into an error.
            g_warning("audit record failed: %s", error.what());
        }
    }

    // Runs a handler and sends what it answers, turning exceptions into error answers.
    void respond(SoupServerMessage* msg, const std::function<Response()>& produce,
                 std::optional<AuditEntry> audit_as = std::nullopt) {
        // HttpError supplies status, detail and Retry-After. Constraint violations become 409 and
        // other database errors 500. A background answer goes to defer, a waiting one to
        // wait_outside, and anything else is audited and then sent.
        Response r;
        try {
            r = produce();
        } catch (const HttpError& e) {
            return send_error(msg, e.status(), e.detail(), e.retry_after());
        } catch (const db::Error& e) {
            g_warning("database error: %s", e.what());
            return send_error(msg, e.is_constraint() ? 409 : 500,
                              e.is_constraint() ? "数据与已有记录冲突，请检查后重试"
                                                : "服务器内部错误，请稍后重试");
        }
        if (r.background) return defer(msg, std::move(r), std::move(audit_as));
        if (r.wait) return wait_outside(msg, std::move(r), std::move(audit_as));
        audit(audit_as, r.status);
        send(msg, r);
    }

    // One held request while its answer is prepared elsewhere. `gone` turns true if libsoup
    // finishes the message first, so that no answer is attempted on it.
    struct Deferred {
        Impl* self;
        SoupServerMessage* msg;
        Response response;
        // An exception from the background work or the wait, rethrown by finish inside respond so
        // that it becomes an error answer.
        std::exception_ptr failure;
        std::optional<AuditEntry> audit_as;
        bool gone = false;
    };

    // Holds the request open until the deferred answer is ready.
    Deferred* hold(SoupServerMessage* msg, Response r, std::optional<AuditEntry> audit_as) {
        // The reference keeps the message alive while paused; pausing stops libsoup from sending
        // the still-empty answer.
        auto* job = new Deferred{this, msg, std::move(r), nullptr, std::move(audit_as)};
        g_object_ref(msg);
        soup_server_message_pause(msg);
        g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                             static_cast<Deferred*>(data)->gone = true;
                         }),
                         job);
        return job;
    }

    void wait_outside(SoupServerMessage* msg, Response r, std::optional<AuditEntry> audit_as) {
        // The wait callback ends in finish, which deletes the job, so the outside side may call it
        // only once.
        auto wait = std::move(r.wait);
        Deferred* job = hold(msg, std::move(r), std::move(audit_as));
        try {
            wait([job](std::function<Response()> produce) {
                job->response.then = std::move(produce);
                finish(job);
            });
        } catch (...) {
            // wait threw before arranging anything, so the request is answered at once with that
            // failure.
            job->failure = std::current_exception();
            finish(job);
        }
    }

    void defer(SoupServerMessage* msg, Response r, std::optional<AuditEntry> audit_as) {
        Deferred* job = hold(msg, std::move(r), std::move(audit_as));
        // The first function runs off the main thread and captures any exception; the second calls
        // finish after it completes.
        run_off_thread(
            [job] {
                try {
                    job->response.background();
                } catch (...) {
                    job->failure = std::current_exception();
                }
            },
            [job] { finish(job); });
    }

    static void finish(Deferred* job) {
        // Disconnects the "finished" handler bound to this job before the job is deleted, so the
        // handler never writes to freed memory.
        g_signal_handlers_disconnect_matched(job->msg, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             job);
        // If the client is gone, only the reference and the job are released.
        if (!job->gone) {
            job->self->respond(
                job->msg,
                [job]() -> Response {
                    if (job->failure) std::rethrow_exception(job->failure);
                    // Both paths need `then`: the handler sets it for background answers, and the
                    // wait callback stores it.
                    Response next = job->response.then();
                    if (next.background || next.wait)
                        throw std::logic_error("a deferred answer cannot defer again");
                    return next;
                },
                job->audit_as);
            // Unpausing after respond has set the answer lets libsoup write it.
            soup_server_message_unpause(job->msg);
        }
        g_object_unref(job->msg);
        delete job;
    }

    // Runs before libsoup answers the handshake: leaving the status unset lets it proceed.
    void check_websocket(SoupServerMessage* msg, const std::string& rel) {
        Router::Match match = router.match_websocket(rel);
        describe(msg, match);
        if (!match.route) return refuse(msg, 404, "接口不存在");
        auto query = query_of(msg);
        std::optional<Caller> caller;
        if (auto it = query.find("token"); it != query.end())
            caller = caller_for_token(app.db, it->second);
        if (caller && caller->tenant_id) record_of(msg)->company_id = *caller->tenant_id;
        int status = 0;
        std::string detail;
        if (!admits(*match.route, caller, status, detail)) refuse(msg, status, detail);
    }

    static void on_websocket(SoupServer*, SoupServerMessage* msg, const char*,
                             SoupWebsocketConnection* connection, gpointer data) {
        // Matched again from the path because this callback receives no Router::Match; an
        // unmatched route closes the socket with a policy-violation code.
        auto* self = static_cast<Impl*>(data);
        std::string path = decoded_path(msg);
        Router::Match match = self->router.match_websocket(path.substr(4));
        if (!match.route) {
            soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION,
                                            nullptr);
            return;
        }
        auto session = std::make_shared<WsSession>(self->app, connection);
        session->params = match.params;
        session->query = query_of(msg);
        if (auto it = session->query.find("token"); it != session->query.end()) {
            // The caller is resolved again from the query token; the session key is set only when
            // that token names a caller.
            session->caller = caller_for_token(self->app.db, it->second);
            if (session->caller) session->session_key = session_key(it->second);
        }
        // The hub takes the shared session and drives it with the route's WebSocket handler.
        self->app.hub.adopt(session, match.route->websocket);
        count_socket(connection, *match.route);
    }

    // Live sockets by kind: the route's last fixed segment (agent, chat).
    static void count_socket(SoupWebsocketConnection* connection, const Router::Route& route) {
        // Example: segments ["agent", "{id}"] give "agent"; a route whose segments are all
        // placeholders stays "other".
        std::string kind = "other";
        for (const std::string& segment : route.segments)
            if (!segment.starts_with('{')) kind = segment;
        operations::socket_opened(kind);
        // The heap string carries the kind to the "closed" handler, and the destroy notify frees
        // it when the handler goes.
        g_signal_connect_data(
            connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                operations::socket_closed(*static_cast<std::string*>(data));
            }),
            new std::string(kind),
            +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
            static_cast<GConnectFlags>(0));
    }
};

Server::Server(App& app, Router& router, EdgeLimits limits)
    : impl_(std::make_unique<Impl>(app, router, limits)) {}

Server::~Server() = default;

int Server::listen() {
    GError* error = nullptr;
    // The host is taken as a literal address first; otherwise it is resolved by name, and the
    // first address returned is used.
    GInetAddress* address = g_inet_address_new_from_string(impl_->app.options.host.c_str());
    if (!address) {
        GResolver* resolver = g_resolver_get_default();
        GList* list =
            g_resolver_lookup_by_name(resolver, impl_->app.options.host.c_str(), nullptr, &error);
        g_object_unref(resolver);
        if (!list) {
            std::string message = error ? error->message : "unknown host";
            g_clear_error(&error);
            // Resolution and listening failures are thrown as runtime_error carrying the GLib
            // message.
            throw std::runtime_error("cannot resolve " + impl_->app.options.host + ": " + message);
        }
        address = G_INET_ADDRESS(g_object_ref(list->data));
        g_resolver_free_addresses(list);
    }
    GSocketAddress* socket_address =
        g_inet_socket_address_new(address, static_cast<guint16>(impl_->app.options.port));
    g_object_unref(address);
    gboolean ok =
        soup_server_listen(impl_->server, socket_address, SoupServerListenOptions(0), &error);
    g_object_unref(socket_address);
    if (!ok) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot listen on " + impl_->app.options.host + ":" +
                                 std::to_string(impl_->app.options.port) + ": " + message);
    }
    GSList* uris = soup_server_get_uris(impl_->server);
    // Reports the port actually bound, so a configured port of 0 returns the one the system chose;
    // with no listening URI the configured port is returned.
    int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : impl_->app.options.port;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
}

// Blocks on the default main context, where the server, timers and idle sources run, until SIGINT
// or SIGTERM quits the loop.
void Server::run() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        // The handler stays installed until run removes both signal sources after the loop
        // returns.
        return G_SOURCE_CONTINUE;
    };
    guint int_source = g_unix_signal_add(SIGINT, quit, loop);
    guint term_source = g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_source_remove(int_source);
    g_source_remove(term_source);
    g_main_loop_unref(loop);
}

} // namespace yanchu
