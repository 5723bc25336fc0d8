/*
 * Caps how many connections each client address holds and watches kept-alive sockets while they
 * wait for their next request. admit counts a socket the first time it is seen, tags it with
 * object data and keeps a reference in by_address_ until the socket is seen closed. Closed sockets
 * are pruned both on demand and by a sweep every 30 seconds. await_next_request attaches a Wait
 * that holds a readable source and an idle timer. request_started ends that Wait, while
 * close_waiting ends it and also closes the socket.
 */
#include "core/connections.hpp"

#include <algorithm>
#include <cerrno>
#include <gio/gio.h>
#include <sys/socket.h>

namespace yanchu {

namespace {

constexpr const char* kCountedKey = "yanchu-counted";
// How often sockets of addresses that went quiet are let go once closed.
constexpr guint kSweepSeconds = 30;

} // namespace

// A Wait owns its socket reference and both sources. Destroying it detaches the sources so neither
// callback runs on a freed Wait.
struct Connections::Wait {
    Connections* owner;
    GSocket* socket; // owned
    GSource* readable = nullptr;
    guint timeout = 0;

    // readable may already be null if on_readable has handed it back.
    ~Wait() {
        if (readable) {
            g_source_destroy(readable);
            g_source_unref(readable);
        }
        // timeout is 0 once on_timeout has fired.
        if (timeout) g_source_remove(timeout);
        g_object_unref(socket);
    }

    // Readable while waiting: either the next request is arriving (libsoup reads it and starts
    // a message) or the client has gone.
    static gboolean on_readable(GSocket* socket, GIOCondition, gpointer data) {
        auto* self = static_cast<Wait*>(data);
        if (!g_socket_is_closed(socket)) {
            char byte;
            // Peeks one byte without consuming it, so libsoup still reads the request intact.
            // EAGAIN and the like mean nothing has arrived yet, so the watch continues.
            ssize_t n = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return G_SOURCE_CONTINUE;
            // A result of 0 is an orderly close by the peer; it falls through to closing, as do
            // errors.
            if (n > 0) {
                // A request is arriving; the time-out still ends a wait that never becomes one.
                g_source_unref(self->readable);
                self->readable = nullptr;
                return G_SOURCE_REMOVE;
            }
        }
        // close_waiting deletes this Wait, so nothing here touches self afterwards.
        self->owner->close_waiting(socket);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_timeout(gpointer data) {
        auto* self = static_cast<Wait*>(data);
        // Zeroed before the Wait is deleted, so the destructor does not remove the source that is
        // being dispatched; returning G_SOURCE_REMOVE ends it instead.
        self->timeout = 0;
        self->owner->close_waiting(self->socket);
        return G_SOURCE_REMOVE;
    }
};

Connections::Connections(int max_per_address, std::vector<std::string> unlimited_addresses,
                         AddressRanges trusted_proxies, int idle_seconds)
    : max_per_address_(max_per_address), unlimited_(std::move(unlimited_addresses)),
      trusted_proxies_(std::move(trusted_proxies)), idle_seconds_(idle_seconds) {
    // The sweep also erases addresses left with no sockets, so quiet addresses do not stay as map
    // keys.
    sweep_ = g_timeout_add_seconds(
        kSweepSeconds,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<Connections*>(data);
            for (auto it = self->by_address_.begin(); it != self->by_address_.end();) {
                self->prune(it->second);
                it = it->second.empty() ? self->by_address_.erase(it) : std::next(it);
            }
            return G_SOURCE_CONTINUE;
        },
        this);
}

Connections::~Connections() {
    // The sweep is removed first so it cannot run during teardown.
    g_source_remove(sweep_);
    for (auto& [socket, wait] : waiting_)
        delete wait;
    for (auto& [address, sockets] : by_address_)
        for (GSocket* socket : sockets)
            g_object_unref(socket);
}

void Connections::prune(std::vector<GSocket*>& sockets) {
    std::erase_if(sockets, [](GSocket* socket) {
        if (!g_socket_is_closed(socket)) return false;
        g_object_unref(socket);
        return true;
    });
}

bool Connections::admit(GSocket* socket, const std::string& address) {
    // Every request on a kept-alive connection calls admit. The tag makes only the first request
    // count, and a null socket is admitted uncounted.
    if (!socket || g_object_get_data(G_OBJECT(socket), kCountedKey)) return true;
    // Unlimited addresses must match exactly, while trusted proxies match by range.
    if (std::find(unlimited_.begin(), unlimited_.end(), address) != unlimited_.end()) return true;
    if (trusted_proxies_.contains(address)) return true;
    auto& sockets = by_address_[address];
    // Whether a connection is still open is read off its socket, whoever closed it.
    if (sockets.size() >= static_cast<std::size_t>(max_per_address_)) prune(sockets);
    if (sockets.size() >= static_cast<std::size_t>(max_per_address_)) return false;
    g_object_set_data(G_OBJECT(socket), kCountedKey, GINT_TO_POINTER(1));
    // The reference taken here is released by prune or the destructor.
    sockets.push_back(G_SOCKET(g_object_ref(socket)));
    return true;
}

int Connections::open_at(const std::string& address) {
    auto it = by_address_.find(address);
    if (it == by_address_.end()) return 0;
    prune(it->second);
    return static_cast<int>(it->second.size());
}

void Connections::await_next_request(GSocket* socket) {
    if (!socket || g_socket_is_closed(socket)) return;
    // Any earlier Wait on the same socket is dropped first, so each socket has at most one.
    request_started(socket);
    auto* wait = new Wait{this, G_SOCKET(g_object_ref(socket))};
    wait->readable =
        g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
    g_source_set_callback(wait->readable, G_SOURCE_FUNC(&Wait::on_readable), wait, nullptr);
    g_source_attach(wait->readable, nullptr);
    wait->timeout =
        g_timeout_add_seconds(static_cast<guint>(idle_seconds_), &Wait::on_timeout, wait);
    waiting_[socket] = wait;
}

void Connections::request_started(GSocket* socket) {
    auto it = waiting_.find(socket);
    if (it == waiting_.end()) return;
    Wait* wait = it->second;
    waiting_.erase(it);
    delete wait;
}

void Connections::close_waiting(GSocket* socket) {
    auto it = waiting_.find(socket);
    if (it == waiting_.end()) return;
    Wait* wait = it->second;
    // The entry is erased before the Wait is deleted, so a callback cannot find it again.
    waiting_.erase(it);
    // Closing (not only shutting down) releases the descriptor: libsoup's own wait on it then
    // fails and ends quietly.
    if (!g_socket_is_closed(socket)) {
        // Shutdown in both directions ends the client's side, and closing then releases the
        // descriptor.
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        g_socket_close(socket, nullptr);
    }
    delete wait;
}

} // namespace yanchu
