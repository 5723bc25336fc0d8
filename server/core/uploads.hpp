// Storing uploaded files under <data dir>/uploads/<folder>/ with generated names.
#pragma once

#include "core/request.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace yanchu {

inline constexpr std::size_t kMaxUploadBytes = 50u * 1024u * 1024u;

struct StoredUpload {
    std::string url; // absolute, served by this service under /uploads/
    std::string media_type;
    std::string file_name;
    std::int64_t size = 0;
};

// Checks size (1 byte to 50 MiB), sniffs the type, writes the file and records it.
// `folder` must be one of the fixed folder names, never text from the request.
StoredUpload store_upload(Request& req, const std::string& folder, const UploadedFile& file);

} // namespace yanchu
