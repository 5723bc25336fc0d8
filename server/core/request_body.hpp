// The body of one request as it arrives. The server glue sizes it by route before reading a
// byte: ordinary routes keep at most kMaxBodyBytes in memory; upload routes (Router::add_upload)
// spool up to kMaxUploadBodyBytes into a file under the data directory, removed with the
// request, so a file never sits in memory. Whatever exceeds the cap, announced or chunked, is
// refused while it is still arriving.
#pragma once

#include "core/uploads.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

namespace yanchu {

inline constexpr std::size_t kMaxBodyBytes = 1024u * 1024u;
// Room for the multipart framing around a file of the largest allowed size.
inline constexpr std::size_t kMaxUploadBodyBytes = kMaxUploadBytes + 64u * 1024u;

// Where the server glue keeps a request's RequestBody (GObject data of the message).
inline constexpr const char* kRequestBodyKey = "yanchu-body";

class RequestBody {
  public:
    // In memory, at most `limit` bytes.
    explicit RequestBody(std::size_t limit);
    // Spooled into a new file in `spool_dir`, at most `limit` bytes. Throws when the file
    // cannot be created.
    RequestBody(std::size_t limit, const std::filesystem::path& spool_dir);
    ~RequestBody();
    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;

    // False once the body is over its limit or cannot be written; nothing more is kept then.
    bool append(const char* data, std::size_t size);
    std::size_t limit() const { return limit_; }
    std::size_t size() const { return size_; }
    bool spooled() const { return fd_ >= 0 || !spool_.empty(); }
    const std::string& memory() const { return memory_; }
    // The spool file, complete and flushed (the body has been read by then).
    const std::filesystem::path& spool() const { return spool_; }

  private:
    std::size_t limit_;
    std::size_t size_ = 0;
    std::string memory_;
    std::filesystem::path spool_;
    int fd_ = -1;
};

} // namespace yanchu
