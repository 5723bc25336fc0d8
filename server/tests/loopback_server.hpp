// A tiny HTTP server on loopback for tests of what the service sends out (the outbound client,
// webhooks). It runs its own main loop on its own thread, so blocking clients can call it from
// the test's thread.
#pragma once

#include <cctype>
#include <condition_variable>
#include <libsoup/soup.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace yanchu::test {

// Each path answers as its Route says; every request is recorded.
class LoopbackServer {
  public:
    // Each request copies the Route out of routes_ while holding the lock. A route replaced by
    // route() while a request is being handled therefore takes effect only from the next request
    // on.
    struct Route {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        int delay_ms = 0;     // answer only after this long
        bool chunked = false; // no Content-Length: the client learns the size while reading
    };
    // One Seen is kept per request, in order of arrival. Requests to paths without a route are
    // kept too. The Authorization value is copied into its own field and also appears in headers
    // under "authorization".
    struct Seen {
        std::string method, path, body, authorization;
        std::map<std::string, std::string> headers; // names in lower case
    };

    // Blocks until the server thread has started listening and written port_. As soon as the
    // constructor returns, url() and port() give the real address. The mutex, condition variable
    // and flag belong to this constructor's frame, and the thread reaches them by reference.
    LoopbackServer() {
        std::mutex started;
        std::condition_variable ready;
        bool up = false;
        thread_ = std::thread([&] {
            context_ = g_main_context_new();
            // The new context is made the thread default before the server is created, so the
            // server's sources attach here. They are then served by this thread's loop, not by the
            // global default context.
            g_main_context_push_thread_default(context_);
            server_ = soup_server_new(nullptr, nullptr);
            soup_server_add_handler(server_, nullptr, &LoopbackServer::handle, this, nullptr);
            soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
            GSList* uris = soup_server_get_uris(server_);
            // The first listening URI carries the port the kernel chose.
            port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
            // The loop exists before `up` is set, so the destructor always finds a loop_ to quit.
            loop_ = g_main_loop_new(context_, FALSE);
            {
                std::lock_guard lock(started);
                up = true;
            }
            ready.notify_all();
            // Runs until the destructor quits it. The teardown below then happens on this thread,
            // the one that pushed and owns the context.
            g_main_loop_run(loop_);
            soup_server_disconnect(server_);
            g_object_unref(server_);
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context_);
            g_main_context_unref(context_);
        });
        std::unique_lock lock(started);
        ready.wait(lock, [&] { return up; });
    }

    // Queues the quit on the server's own context, so the loop is stopped from inside its own
    // thread. join() then waits until the server, loop and context have been released.
    ~LoopbackServer() {
        g_main_context_invoke(
            context_,
            +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }

    // Adds a route for the exact path, or replaces the one already there.
    void route(const std::string& path, Route r) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(r);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int port() const { return port_; }
    // Returns a copy, so the caller can inspect it while the server thread goes on appending under
    // the lock.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    // Registered for every path, because add_handler was given a null path. Runs on the server
    // thread. It records the request first, so unrouted paths are seen too and answered 404 with
    // no body. The response is built after the lock is released, from the copied Route.
    static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                       gpointer data) {
        auto* self = static_cast<LoopbackServer*>(data);
        Route r;
        {
            std::lock_guard lock(self->mutex_);
            SoupMessageBody* body = soup_server_message_get_request_body(msg);
            const char* auth = soup_message_headers_get_one(
                soup_server_message_get_request_headers(msg), "Authorization");
            Seen seen{
                soup_server_message_get_method(msg),
                path,
                std::string(body->data ? body->data : "", static_cast<std::size_t>(body->length)),
                auth ? auth : "",
                {}};
            SoupMessageHeadersIter iter;
            soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
            const char* name = nullptr;
            const char* value = nullptr;
            // Header names are lower-cased so a test can look one up whatever casing the client
            // used. When a header repeats, the last value wins.
            while (soup_message_headers_iter_next(&iter, &name, &value)) {
                std::string key = name;
                for (char& ch : key)
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                seen.headers[key] = value;
            }
            self->seen_.push_back(std::move(seen));
            auto it = self->routes_.find(path);
            if (it == self->routes_.end()) {
                soup_server_message_set_status(msg, 404, nullptr);
                return;
            }
            r = it->second;
        }
        SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
        for (const auto& [name, value] : r.headers)
            soup_message_headers_replace(h, name.c_str(), value.c_str());
        soup_server_message_set_status(msg, static_cast<guint>(r.status), nullptr);
        if (r.chunked) soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
        SoupMessageBody* out = soup_server_message_get_response_body(msg);
        soup_message_body_append(out, SOUP_MEMORY_COPY, r.body.data(), r.body.size());
        // Under chunked encoding there is no Content-Length. complete() marks the body's end so
        // the response can finish.
        if (r.chunked) soup_message_body_complete(out);
        // With a delay, the fully built response is held by pausing the message. The extra
        // reference keeps the message alive until the timer fires on this thread's context and
        // unpauses it. With delay_ms 1500 the answer leaves about 1.5 s after the request arrived.
        if (r.delay_ms <= 0) return;
        soup_server_message_pause(msg);
        g_object_ref(msg);
        GSource* timer = g_timeout_source_new(static_cast<guint>(r.delay_ms));
        g_source_set_callback(
            timer,
            +[](gpointer m) -> gboolean {
                soup_server_message_unpause(static_cast<SoupServerMessage*>(m));
                g_object_unref(m);
                return G_SOURCE_REMOVE;
            },
            msg, nullptr);
        g_source_attach(timer, self->context_);
        // Drops only this reference; the context keeps the source until the callback returns
        // G_SOURCE_REMOVE.
        g_source_unref(timer);
    }

    // Guards routes_ and seen_, which the test thread and the server thread share.
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<Seen> seen_;
    // context_, loop_ and server_ are created and released on the server thread. port_ is written
    // before the constructor returns and never changes afterwards.
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    SoupServer* server_ = nullptr;
    int port_ = 0;
    std::thread thread_;
};

} // namespace yanchu::test
