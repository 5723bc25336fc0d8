// What an uploaded file really is, judged from its first bytes, never from the name or the
// type the client claimed.
#pragma once

#include <string>
#include <string_view>

namespace yanchu {

struct SniffedType {
    std::string mime;       // e.g. "image/png"; "application/octet-stream" when unknown
    std::string media_type; // "image", "video", "audio" or "file"
    std::string extension;  // with the dot, e.g. ".png"; may be empty for unknown files
};

// `file_name` only supplies the extension of files that are not media (".pdf", ".docx").
SniffedType sniff_media(std::string_view data, std::string_view file_name);

} // namespace yanchu
