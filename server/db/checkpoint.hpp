// Keeps SQLite's WAL checkpoints off the service's main loop. By default SQLite checkpoints
// inside the commit that makes the log pass 1,000 pages: that commit copies the log into the
// database file and waits for two fsyncs, and every live frame behind it waits too. Here the
// commit only tells a thread of our own, which checkpoints on its own connection (PASSIVE: the
// service keeps writing meanwhile). Durability stays as it was: a commit is in the log, a
// checkpoint syncs as before, and SQLite's checkpoints are safe against a crash at any point.
//
// SQLite starts the log afresh only when a transaction begins after a checkpoint has copied
// every frame, which a thread of its own rarely manages while commits keep coming. So once
// the log reaches `inline_pages` the committing connection checkpoints what the thread has
// not copied yet (a small rest: the thread follows every `pages` new pages, and every eighth
// of that in the last `pages` before the cap) and the next
// transaction restarts the log; it stays bounded whatever the load.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace yanchu::db {

class Database;

class BackgroundCheckpoint {
  public:
    static constexpr int kDefaultPages = 1000;
    BackgroundCheckpoint(Database& db, const std::string& path, int pages = kDefaultPages,
                         int inline_pages = 8 * kDefaultPages);
    // Stops the thread; the connection's own close checkpoints what is left.
    ~BackgroundCheckpoint();
    BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
    BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;

  private:
    static int on_commit(void* self, sqlite3* db, const char* name, int pages);
    void run();

    Database& db_;
    std::unique_ptr<Database> own_;
    int pages_, inline_pages_;
    // What the thread's last pass saw: frames in the log and frames copied.
    std::atomic<int> seen_log_{0}, copied_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false, stopping_ = false;
    std::thread thread_;
};

} // namespace yanchu::db
