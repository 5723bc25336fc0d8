/*
 * Classifies an uploaded file by matching its leading bytes against known signatures in a fixed
 * order and returns the MIME type, media kind and extension. sniff_media returns the first
 * signature that matches. ISO media, which carries "ftyp" at offset 4, is refined by its brand in
 * iso_media. Only a file that matches nothing takes its extension from the client's file name.
 */
#include "core/media_type.hpp"

#include <algorithm>
#include <cctype>

namespace yanchu {

namespace {

// True only when `data` is long enough to hold `magic` at `offset`, so short input never reads
// past its end.
bool starts(std::string_view data, std::string_view magic, std::size_t offset = 0) {
    return data.size() >= offset + magic.size() && data.substr(offset, magic.size()) == magic;
}

// The extension the client gave, if it is plain (letters and digits, at most 10).
std::string plain_extension(std::string_view file_name) {
    // rfind takes the last dot: "archive.tar.gz" gives ".gz" and "Report.DOCX" gives ".docx",
    // while "notes." or a name without a dot gives an empty extension.
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= file_name.size()) return {};
    std::string ext(file_name.substr(dot + 1));
    if (ext.size() > 10) return {};
    for (char& c : ext) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return "." + ext;
}

// Only called with at least 12 bytes, so the four brand bytes at offset 8 exist; an unrecognized
// brand falls back to MP4 video.
SniffedType iso_media(std::string_view data) {
    std::string_view brand = data.substr(8, 4);
    if (brand == "M4A " || brand == "M4B ") return {"audio/mp4", "audio", ".m4a"};
    if (brand == "qt  ") return {"video/quicktime", "video", ".mov"};
    if (brand.substr(0, 3) == "3gp") return {"video/3gpp", "video", ".3gp"};
    return {"video/mp4", "video", ".mp4"};
}

} // namespace

SniffedType sniff_media(std::string_view d, std::string_view file_name) {
    if (starts(d, "\xFF\xD8\xFF")) return {"image/jpeg", "image", ".jpg"};
    if (starts(d, "\x89PNG\r\n\x1A\n")) return {"image/png", "image", ".png"};
    if (starts(d, "GIF87a") || starts(d, "GIF89a")) return {"image/gif", "image", ".gif"};
    if (starts(d, "RIFF") && starts(d, "WEBP", 8)) return {"image/webp", "image", ".webp"};
    if (starts(d, "BM") && d.size() > 14) return {"image/bmp", "image", ".bmp"};
    // The AVIF brand sits where iso_media reads its brand, so this test must come before the
    // general ftyp test, which would call it video.
    if (starts(d, "ftypavif", 4)) return {"image/avif", "image", ".avif"};
    if (starts(d, "ftyp", 4) && d.size() >= 12) return iso_media(d);
    if (starts(d, "\x1A\x45\xDF\xA3")) return {"video/webm", "video", ".webm"};
    if (starts(d, "RIFF") && starts(d, "AVI ", 8)) return {"video/x-msvideo", "video", ".avi"};
    if (starts(d, "RIFF") && starts(d, "WAVE", 8)) return {"audio/wav", "audio", ".wav"};
    if (starts(d, "OggS")) return {"audio/ogg", "audio", ".ogg"};
    if (starts(d, "fLaC")) return {"audio/flac", "audio", ".flac"};
    if (starts(d, "#!AMR")) return {"audio/amr", "audio", ".amr"};
    if (starts(d, "ID3")) return {"audio/mpeg", "audio", ".mp3"};
    // Example: 0xFF 0xF1 has layer bits 00 and is AAC, while 0xFF 0xFB has layer bits 01 and is
    // MP3. JPEG's 0xFF 0xD8 never gets here because it matched earlier.
    if (d.size() >= 2 && static_cast<unsigned char>(d[0]) == 0xFF &&
        (static_cast<unsigned char>(d[1]) & 0xE0) == 0xE0) {
        // MPEG audio frame sync; AAC (ADTS) has layer bits 00.
        bool adts = (static_cast<unsigned char>(d[1]) & 0x06) == 0;
        return adts ? SniffedType{"audio/aac", "audio", ".aac"}
                    : SniffedType{"audio/mpeg", "audio", ".mp3"};
    }
    if (starts(d, "%PDF-")) return {"application/pdf", "file", ".pdf"};
    return {"application/octet-stream", "file", plain_extension(file_name)};
}

} // namespace yanchu
