/*
 * Chooses an asset's content type, first from signatures in its leading bytes and then from its
 * path's extension. Sniffing tries the fixed signature table in order, then RIFF form types, then
 * ISO media brands, then a guarded BMP check; the first hit wins. The extension table covers the
 * front end's text formats and falls back to text/html, so a path with no known extension is
 * served as a document.
 */
#include "content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace yanchu {
namespace {

// A signature that would run past the end of the bytes is a miss, so a short buffer is never read
// beyond its size.
bool has_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view signature) {
    if (bytes.size() < offset + signature.size()) return false;
    // Each signature character is converted to a byte before comparing, so high bytes match even
    // where char is signed.
    return std::equal(signature.begin(), signature.end(), bytes.begin() + offset,
                      [](char s, std::uint8_t b) { return static_cast<std::uint8_t>(s) == b; });
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view signature) {
    return has_at(bytes, 0, signature);
}

using namespace std::string_view_literals;

// One table row: the bytes expected at an offset and the type they announce.
struct Signature {
    std::size_t offset;
    std::string_view bytes;
    std::string_view type;
};

// Fixed signatures, checked in order. RIFF and ISO base media ("ftyp") files need their
// sub-type and are handled separately below.
constexpr std::array kSignatures = {
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"},
    Signature{0, "\x89PNG\r\n\x1A\n"sv, "image/png"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "II*\0"sv, "image/tiff"},
    Signature{0, "MM\0*"sv, "image/tiff"},
    Signature{0, "\0\0\1\0"sv, "image/vnd.microsoft.icon"},
    Signature{0, "8BPS"sv, "image/vnd.adobe.photoshop"},
    Signature{0, "\xFF\x0A"sv, "image/jxl"},
    Signature{0, "\0\0\0\x0CJXL \r\n\x87\n"sv, "image/jxl"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "\xFF\xFB"sv, "audio/mpeg"},
    Signature{0, "\xFF\xF3"sv, "audio/mpeg"},
    Signature{0, "\xFF\xF2"sv, "audio/mpeg"},
    Signature{0, "\xFF\xF1"sv, "audio/aac"},
    Signature{0, "\xFF\xF9"sv, "audio/aac"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{0, "MThd"sv, "audio/midi"},
    Signature{0, "#!AMR"sv, "audio/amr"},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/webm"},
    Signature{0, "FLV"sv, "video/x-flv"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "\0\1\0\0\0"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "PK\3\4"sv, "application/zip"},
    Signature{0, "\x1F\x8B"sv, "application/gzip"},
    Signature{0, "BZh"sv, "application/x-bzip2"},
    Signature{0,
              "\xFD"
              "7zXZ\0"sv,
              "application/x-xz"},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"},
    Signature{0, "\x28\xB5\x2F\xFD"sv, "application/zstd"},
    Signature{257, "ustar"sv, "application/x-tar"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "\0asm"sv, "application/wasm"},
    Signature{0, "SQLite format 3\0"sv, "application/vnd.sqlite3"},
};

// A RIFF file carries its form type at offset 8. An unknown form type gives nothing, so the later
// checks and the extension decide.
std::optional<std::string_view> sniff_riff(std::span<const std::uint8_t> bytes) {
    if (!starts_with(bytes, "RIFF")) return std::nullopt;
    if (has_at(bytes, 8, "WEBP")) return "image/webp";
    if (has_at(bytes, 8, "WAVE")) return "audio/x-wav";
    if (has_at(bytes, 8, "AVI ")) return "video/x-msvideo";
    return std::nullopt;
}

std::optional<std::string_view> sniff_iso_media(std::span<const std::uint8_t> bytes) {
    // The box type sits at offset 4 and the major brand at 8, so twelve bytes are needed before
    // the brand is read.
    if (!has_at(bytes, 4, "ftyp") || bytes.size() < 12) return std::nullopt;
    const std::string_view brand(reinterpret_cast<const char*>(bytes.data()) + 8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heif";
    if (brand == "M4A ") return "audio/mp4";
    if (brand == "qt  ") return "video/quicktime";
    if (brand.starts_with("3gp")) return "video/3gpp";
    // Any other brand behind an ftyp box is taken as MP4 video.
    return "video/mp4";
}

bool is_bmp(std::span<const std::uint8_t> bytes) {
    // "BM" alone also starts ordinary text, so the reserved header words must be zero too.
    return starts_with(bytes, "BM") && bytes.size() >= 14 && bytes[6] == 0 && bytes[7] == 0 &&
           bytes[8] == 0 && bytes[9] == 0;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

// Fixed signatures are tried before the RIFF, ISO media and BMP checks. Empty input matches none
// of them and gives nothing.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes) {
    for (const auto& signature : kSignatures)
        if (has_at(bytes, signature.offset, signature.bytes)) return signature.type;
    if (auto riff = sniff_riff(bytes)) return riff;
    if (auto media = sniff_iso_media(bytes)) return media;
    if (is_bmp(bytes)) return "image/bmp";
    return std::nullopt;
}

std::string_view content_type_for_extension(std::string_view path) {
    // Only the last dot counts, so "vendor.min.js" yields "js". Without a dot the whole path is
    // compared, so "/admin" matches no row and gets text/html. A dot in a directory, as in
    // "/v1.2/app", yields "2/app", which also falls to text/html.
    const auto dot = path.rfind('.');
    // Lowering lets "APP.JS" match the "js" row.
    const auto extension = lower_ascii(dot == std::string_view::npos ? path : path.substr(dot + 1));

    struct Row {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array kTable = {
        Row{"css", "text/css"},
        Row{"less", "text/css"},
        Row{"sass", "text/css"},
        Row{"styl", "text/css"},
        Row{"csv", "text/csv"},
        Row{"html", "text/html"},
        Row{"ico", "image/vnd.microsoft.icon"},
        Row{"js", "text/javascript"},
        Row{"mjs", "text/javascript"},
        Row{"json", "application/json"},
        Row{"jsonld", "application/ld+json"},
        Row{"mp4", "video/mp4"},
        Row{"bin", "application/octet-stream"},
        Row{"rtf", "application/rtf"},
        Row{"svg", "image/svg+xml"},
        Row{"txt", "text/plain"},
    };
    for (const auto& row : kTable)
        if (row.extension == extension) return row.type;
    return "text/html";
}

// For example, PNG bytes stored as "/icon.bin" answer image/png. A script at "/app.js" sniffs
// nothing and gets text/javascript from its extension.
std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
    // SVG is text, so sniffing is skipped and the extension decides. "/logo.SVG" is also caught
    // after lowering.
    if (!lower_ascii(path).ends_with(".svg")) {
        const auto sniffed = sniff_content_type(bytes);
        if (sniffed && *sniffed != "text/plain") return *sniffed;
    }
    return content_type_for_extension(path);
}

} // namespace yanchu
