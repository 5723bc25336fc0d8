/*
 * Maps URL paths to files on disk for the built front end and for uploads. safe_join walks the
 * path one slash-separated segment at a time and refuses the whole path if any segment fails
 * is_plain_segment, so callers only get paths made of plain names under the root. serve_web_root
 * tries the exact file, then falls back to index.html for route-like paths. serve_upload needs a
 * matching uploads row before it touches the disk, and takes the content type and download name
 * from that row.
 */
#include "core/static_files.hpp"

#include "core/app.hpp"

#include <glib.h>
#include <map>

namespace yanchu {

namespace {

// Refuses empty segments, so "//" and a trailing "/" fail. A leading dot refuses ".", ".." and
// hidden names in one test. Backslashes and control bytes below 0x20 are refused too, NUL among
// them.
bool is_plain_segment(std::string_view seg) {
    if (seg.empty() || seg.front() == '.') return false;
    for (char c : seg)
        if (c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

std::string attachment_header(const std::string& name) {
    // No characters are left unescaped and UTF-8 is not kept raw, so quotes, semicolons and line
    // breaks in the name cannot end the header value.
    char* escaped = g_uri_escape_string(name.c_str(), nullptr, FALSE);
    std::string value = std::string("attachment; filename*=UTF-8''") + escaped;
    g_free(escaped);
    return value;
}

} // namespace

std::optional<std::filesystem::path> safe_join(const std::filesystem::path& root,
                                               std::string_view url_path) {
    // A path without a leading slash is refused outright; start = 1 skips that slash.
    if (url_path.empty() || url_path.front() != '/') return std::nullopt;
    std::filesystem::path result = root;
    std::size_t start = 1;
    // The loop runs while start <= size, so a trailing slash yields one more empty segment, which
    // is refused. "/a/b" gives "a" then "b"; "/a/" gives "a" then "" and fails; a bare "/" fails
    // on its single empty segment.
    while (start <= url_path.size()) {
        std::size_t end = url_path.find('/', start);
        if (end == std::string_view::npos) end = url_path.size();
        std::string_view seg = url_path.substr(start, end - start);
        if (!is_plain_segment(seg)) return std::nullopt;
        result /= std::string(seg);
        start = end + 1;
    }
    return result;
}

std::string content_type_for(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
    };
    // The lookup is by exact extension, so case matters: "logo.PNG" falls through to
    // application/octet-stream.
    auto it = types.find(file.extension().string());
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::optional<Response> serve_web_root(const std::filesystem::path& root,
                                       std::string_view url_path) {
    std::error_code ec;
    // A bare "/" would fail safe_join, so it is rewritten to the index page first.
    if (url_path == "/") url_path = "/index.html";
    if (auto file = safe_join(root, url_path);
        file && std::filesystem::is_regular_file(*file, ec)) {
        Response r = Response::from_file(*file, content_type_for(*file));
        // Hashed asset names never change content; everything else is revalidated.
        bool hashed = url_path.starts_with("/assets/");
        r.header("Cache-Control", hashed ? "public, max-age=31536000, immutable" : "no-cache");
        return r;
    }
    // A path with an extension, or under /assets/, is a missing file, not a front-end route.
    std::string_view last = url_path.substr(url_path.rfind('/') + 1);
    // For a missing "/docs/readme.txt", last is "readme.txt", which holds a dot, so nothing is
    // served; "/settings/profile" has none and gets index.html. Paths refused by safe_join also
    // land here and get index.html when their last segment has no dot.
    if (url_path.starts_with("/assets/") || last.find('.') != std::string_view::npos)
        return std::nullopt;
    std::filesystem::path index = root / "index.html";
    // Without a built index.html there is no fallback either, and nothing is answered.
    if (!std::filesystem::is_regular_file(index, ec)) return std::nullopt;
    Response r = Response::from_file(index, "text/html; charset=utf-8");
    r.header("Cache-Control", "no-cache");
    return r;
}

std::optional<Response> serve_upload(App& app, std::string_view url_path) {
    // /uploads/<folder>/<stored name>; the stored name is looked up, so only files the
    // service itself wrote can be served.
    constexpr std::string_view prefix = "/uploads/";
    if (!url_path.starts_with(prefix)) return std::nullopt;
    std::string_view rest = url_path.substr(prefix.size());
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string folder(rest.substr(0, slash));
    std::string name(rest.substr(slash + 1));
    // The folder and stored name must both match a recorded upload; a URL naming any other file on
    // disk answers nothing.
    auto st = app.db.query("SELECT file_name, content_type, media_type FROM uploads"
                           " WHERE folder = ? AND stored_name = ?",
                           folder, name);
    if (!st.step()) return std::nullopt;
    // The name still comes from the request, so it is joined through safe_join. A name holding
    // further slashes is split into more segments and checked segment by segment.
    auto file = safe_join(app.uploads_dir(), "/" + folder + "/" + name);
    std::error_code ec;
    if (!file || !std::filesystem::is_regular_file(*file, ec)) return std::nullopt;
    // The content type is the one recorded at upload (column 1), not guessed from the file name.
    Response r = Response::from_file(*file, st.text(1));
    r.header("X-Content-Type-Options", "nosniff");
    // nosniff and a sandbox policy stop the browser from treating an uploaded HTML or SVG file as
    // a page that runs scripts for this origin.
    r.header("Content-Security-Policy", "sandbox");
    // Year-long immutable caching relies on each stored name always naming the same content.
    r.header("Cache-Control", "public, max-age=31536000, immutable");
    // Only media type "file" is sent as a download, under its recorded display name. Other media
    // types get no Content-Disposition, so browsers may show them inline.
    if (st.text(2) == "file") r.header("Content-Disposition", attachment_header(st.text(0)));
    return r;
}

} // namespace yanchu
