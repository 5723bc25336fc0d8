/*
 * Runs content_type_for over pairs of path and leading bytes and checks the chosen MIME type. The
 * cases show the order it follows: a recognised signature in the content comes before the
 * extension, except for SVG, which is never sniffed. The extension match ignores case and uses
 * only the text after the last dot, and anything unrecognised ends as text/html.
 */
#include "core/content_type.hpp"

#include <gtest/gtest.h>

namespace yanchu {
namespace {

using namespace std::string_view_literals;

struct TypeCase {
    const char* name;
    std::string_view path;
    // Leading bytes of the file; several cases need the sv suffix so their NUL bytes are kept.
    std::string_view content;
    std::string_view expected;
};

class ContentType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ContentType, PicksTheTypeFromContentThenExtension) {
    const auto& c = GetParam();
    // Reads the test string's bytes as unsigned bytes without copying them.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(c.content.data()),
                          c.content.size());
    EXPECT_EQ(content_type_for(c.path, bytes), c.expected);
}

// Cases where the content wins: "logo.js" with a PNG signature gives image/png, and "a.pdf"-like
// bytes under "a.html" give application/pdf. Where it does not: "a.css" starting with "BM" stays
// text/css, "a.jpg" holding text falls back to text/html, and "a.css.map" is judged by ".map",
// which is unknown, so text/html.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentType,
    ::testing::Values(
        TypeCase{"jpeg", "kefu-qr.jpg", "\xFF\xD8\xFF\xE0\0\x10JFIF\0"sv, "image/jpeg"},
        TypeCase{"png_content_wins_over_extension", "logo.js", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"sv,
                 "image/png"},
        TypeCase{"svg_never_sniffed", "icon.svg", "\x89PNG\r\n\x1A\n"sv, "image/svg+xml"},
        TypeCase{"gif", "a.bin", "GIF89a...."sv, "image/gif"},
        TypeCase{"webp", "a", "RIFF\x10\0\0\0WEBPVP8 "sv, "image/webp"},
        TypeCase{"wav", "a", "RIFF\x10\0\0\0WAVEfmt "sv, "audio/x-wav"},
        TypeCase{"mp4", "clip",
                 "\0\0\0\x18"
                 "ftypisom\0\0\0\0"sv,
                 "video/mp4"},
        TypeCase{"woff2", "font.woff2", "wOF2\0\1\0\0"sv, "font/woff2"},
        TypeCase{"zip", "a.txt", "PK\3\4\x14\0"sv, "application/zip"},
        TypeCase{"pdf", "a.html", "%PDF-1.7\n"sv, "application/pdf"},
        TypeCase{"javascript", "assets/index-B7gec5wA.js", "import{a}from'./b.js'",
                 "text/javascript"},
        TypeCase{"module_extension", "a.mjs", "export{}", "text/javascript"},
        TypeCase{"style_sheet", "a.css", "body{}", "text/css"},
        TypeCase{"upper_case_extension", "A.CSS", "body{}", "text/css"},
        TypeCase{"less", "a.less", "@a:1;", "text/css"},
        TypeCase{"json", "manifest.json", "{}", "application/json"},
        TypeCase{"jsonld", "a.jsonld", "{}", "application/ld+json"},
        TypeCase{"csv", "a.csv", "a,b", "text/csv"},
        TypeCase{"text", "robots.txt", "User-agent: *", "text/plain"},
        TypeCase{"ico_from_extension", "favicon.ico", "", "image/vnd.microsoft.icon"},
        TypeCase{"ico_from_content", "favicon", "\0\0\1\0\1\0"sv, "image/vnd.microsoft.icon"},
        TypeCase{"route_without_extension", "admin", "<!doctype html>", "text/html"},
        TypeCase{"unknown_extension", "a.jpg", "not a jpeg", "text/html"},
        TypeCase{"text_starting_like_bmp", "a.css", "BM { color: red }", "text/css"},
        TypeCase{"last_dot_counts", "a.css.map", "{}", "text/html"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace yanchu
