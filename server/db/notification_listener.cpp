/*
 * Opens a dedicated libpq connection, issues LISTEN on one channel and hands the socket to the
 * GLib main loop. State lives on the heap and serves as the watch's user data. On each wakeup,
 * on_readable drains every pending notice and calls on_notice at most once. lost marks the
 * listener dead and ends the watch.
 */
#include "db/notification_listener.hpp"

#include "db/backend.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <libpq-fe.h>

namespace yanchu::db {

struct NotificationListener::State {
    PGconn* conn = nullptr;
    guint watch = 0;
    std::string own_payload;
    OnNotice on_notice;
    bool alive = true;

    // Reads what the socket holds; calls back once if any notice came from another sender.
    gboolean on_readable() {
        if (!PQconsumeInput(conn)) return lost();
        bool from_elsewhere = false;
        while (PGnotify* notice = PQnotifies(conn)) {
            // Every notice is still freed; a single payload that differs from own_payload is
            // enough for the one callback.
            from_elsewhere = from_elsewhere || own_payload != notice->extra;
            PQfreemem(notice);
        }
        if (PQstatus(conn) != CONNECTION_OK) return lost();
        if (from_elsewhere) on_notice();
        return G_SOURCE_CONTINUE;
    }

    gboolean lost() {
        g_warning("notification listener: %s", PQerrorMessage(conn));
        alive = false;
        // Returning G_SOURCE_REMOVE removes the source, so watch is cleared to keep the destructor
        // from removing it a second time.
        watch = 0;
        return G_SOURCE_REMOVE;
    }
};

NotificationListener::NotificationListener(const std::string& url, const std::string& channel,
                                           std::string own_payload, OnNotice on_notice)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.own_payload = std::move(own_payload);
    s.on_notice = std::move(on_notice);
    // The main loop waits for this connection, so an unreachable server must not hold it long.
    const char* keys[] = {"dbname", "connect_timeout", nullptr};
    const char* values[] = {url.c_str(), "3", nullptr};
    // With expand_dbname set to 1, libpq reads the dbname value as a full connection string or
    // URL, so the url needs no splitting here.
    s.conn = PQconnectdbParams(keys, values, 1);
    if (PQstatus(s.conn) != CONNECTION_OK) {
        std::string message =
            std::string("cannot connect to PostgreSQL: ") + PQerrorMessage(s.conn);
        PQfinish(s.conn);
        throw Error(-1, message);
    }
    PQsetNoticeProcessor(
        s.conn, [](void*, const char*) {}, nullptr);
    // The channel is the service's own constant, but it is quoted as a name all the same.
    char* quoted = PQescapeIdentifier(s.conn, channel.c_str(), channel.size());
    std::string listen = std::string("LISTEN ") + (quoted ? quoted : "\"\"");
    PQfreemem(quoted);
    PGresult* result = PQexec(s.conn, listen.c_str());
    bool listening = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    if (!listening) {
        std::string message = std::string("LISTEN refused: ") + PQerrorMessage(s.conn);
        PQfinish(s.conn);
        throw Error(-1, message);
    }
    PQsetnonblocking(s.conn, 1);
    s.watch = g_unix_fd_add(
        PQsocket(s.conn), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) { return static_cast<State*>(data)->on_readable(); },
        &s);
}

NotificationListener::~NotificationListener() {
    // The watch goes first, so the callback can no longer touch a finished connection.
    if (state_->watch) g_source_remove(state_->watch);
    PQfinish(state_->conn);
}

bool NotificationListener::alive() const {
    return state_->alive;
}

} // namespace yanchu::db
