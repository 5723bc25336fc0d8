// A PostgreSQL connection that only listens on one channel: a `NOTIFY` (or `pg_notify`) on it
// reaches this instance once the notifying transaction commits, and the main loop then calls
// `on_notice`. Notices that arrive together are handed over as one call, so a burst of commits
// wakes the caller once. The connection is its own, never the one statements run on.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace yanchu::db {

class NotificationListener {
  public:
    // Notices whose payload is `own_payload` (this instance's own, acted on already) are
    // dropped; a burst holding only those calls nothing.
    using OnNotice = std::function<void()>;

    // Throws db::Error when the server cannot be reached or refuses the LISTEN.
    NotificationListener(const std::string& url, const std::string& channel,
                         std::string own_payload, OnNotice on_notice);
    ~NotificationListener();
    NotificationListener(const NotificationListener&) = delete;
    NotificationListener& operator=(const NotificationListener&) = delete;

    // False once the connection broke; the owner then opens a new listener.
    bool alive() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace yanchu::db
