#include "db/checkpoint.hpp"

#include "db/database.hpp"

#include <cstdio>
#include <sqlite3.h>

namespace yanchu::db {

BackgroundCheckpoint::BackgroundCheckpoint(Database& db, const std::string& path, int pages,
                                           int inline_pages)
    : db_(db), own_(std::make_unique<Database>(path)), pages_(pages), inline_pages_(inline_pages) {
    // Replaces SQLite's automatic checkpoint, which is itself a WAL hook.
    sqlite3_wal_hook(db_.handle(), &BackgroundCheckpoint::on_commit, this);
    thread_ = std::thread([this] { run(); });
}

BackgroundCheckpoint::~BackgroundCheckpoint() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
    sqlite3_wal_hook(db_.handle(), nullptr, nullptr);
    sqlite3_wal_autocheckpoint(db_.handle(), kDefaultPages);
}

int BackgroundCheckpoint::on_commit(void* data, sqlite3* db, const char*, int pages) {
    auto* self = static_cast<BackgroundCheckpoint*>(data);
    if (pages >= self->inline_pages_) {
        // BUSY while the thread is at it: the next commit tries again.
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
    }
    // A log shorter than the thread last saw has started afresh: nothing of it is copied yet.
    int copied = pages < self->seen_log_ ? 0 : self->copied_.load();
    // Near the cap the thread follows in smaller steps, so the rest left for the commit is small.
    int step = pages >= self->inline_pages_ - self->pages_ ? self->pages_ / 8 : self->pages_;
    if (pages - copied >= step) {
        {
            std::lock_guard lock(self->mutex_);
            self->due_ = true;
        }
        self->wake_.notify_one();
    }
    return SQLITE_OK;
}

void BackgroundCheckpoint::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return due_ || stopping_; });
        if (stopping_) return;
        due_ = false;
        lock.unlock();
        int log = 0, copied = 0;
        int rc = sqlite3_wal_checkpoint_v2(own_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log,
                                           &copied);
        seen_log_ = log;
        copied_ = copied;
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            std::fprintf(stderr, "yanchu-server: checkpoint failed: %s\n", sqlite3_errstr(rc));
        lock.lock();
    }
}

} // namespace yanchu::db
