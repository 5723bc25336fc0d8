/*
 * Collects one request body as its chunks arrive, either appended to a string or written straight
 * into a fresh temporary spool file. The body is refused as soon as the running size would pass
 * the limit.
 */
#include "core/request_body.hpp"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace yanchu {

RequestBody::RequestBody(std::size_t limit) : limit_(limit) {}

RequestBody::RequestBody(std::size_t limit, const std::filesystem::path& spool_dir)
    : limit_(limit) {
    std::error_code ec;
    // Errors here are ignored; mkostemp reports the failure below.
    std::filesystem::create_directories(spool_dir, ec);
    std::string pattern = (spool_dir / "body-XXXXXX").string();
    // mkostemp fills in the XXXXXX in place and creates the file exclusively. O_CLOEXEC keeps the
    // descriptor out of child processes.
    fd_ = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "spool file");
    spool_ = pattern;
}

RequestBody::~RequestBody() {
    if (fd_ >= 0) close(fd_);
    if (!spool_.empty()) {
        std::error_code ec;
        std::filesystem::remove(spool_, ec);
    }
}

bool RequestBody::append(const char* data, std::size_t size) {
    // The room left is `limit_ - min(size_, limit_)`, which never wraps. With limit 100, size_ 90
    // and a 20-byte chunk, the room is 10, so the chunk is refused. Setting size_ past the limit
    // leaves zero room, so any later non-empty append fails too.
    if (size > limit_ - std::min(size_, limit_)) {
        size_ = limit_ + 1;
        memory_.clear();
        memory_.shrink_to_fit();
        return false;
    }
    if (fd_ >= 0) {
        std::size_t done = 0;
        while (done < size) {
            ssize_t n = write(fd_, data + done, size - done);
            // A partial write loops for the rest and EINTR retries. A zero or failed write refuses
            // the body without adding to size_.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
    } else {
        memory_.append(data, size);
    }
    size_ += size;
    return true;
}

} // namespace yanchu
