/*
 * Wraps one libsoup server message for handlers. Path parameters and the query arrive at
 * construction, and headers are read straight from the message. The body is fetched lazily from
 * the RequestBody that the server glue attached to the message, mapping the spool file when there
 * is one. The view is cached in body_, with body_storage_ owning whatever keeps its bytes alive,
 * so json() and file() read the same bytes without copying them. public_base prefers the
 * configured URL, then a checked Host header, then the address the message arrived on.
 */
#include "core/request.hpp"

#include "core/app.hpp"
#include "core/client_address.hpp"
#include "core/http_error.hpp"
#include "core/outside_input.hpp"
#include "core/request_body.hpp"

#include <charconv>
#include <libsoup/soup.h>

namespace yanchu {

namespace {

// Allows only letters, digits, dots, hyphens, colons and brackets, at most 255 characters. So
// "example.com:8080" and "[::1]:8080" pass, while a value with a slash, space or "@" is refused
// and public_base falls back to the server's own address.
bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 255) return false;
    for (char c : host) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

} // namespace

Request::Request(App& app, SoupServerMessage* msg, std::string method, std::string path,
                 std::map<std::string, std::string> query)
    : app(app), method(std::move(method)), path(std::move(path)), msg_(msg),
      query_(std::move(query)) {}

const Caller& Request::user() const {
    // Public routes can run with no caller, so calling user() there becomes a 401 instead of
    // reading an empty optional.
    if (!caller) throw HttpError(401, "请先登录");
    return *caller;
}

std::string Request::param(const std::string& name) const {
    auto it = params.find(name);
    // An absent parameter gives an empty string, which param_id treats as not found.
    return it == params.end() ? std::string() : it->second;
}

std::int64_t Request::param_id(const std::string& name) const {
    std::string text = param(name);
    std::int64_t value = 0;
    // from_chars accepts no whitespace or "+", and fails on overflow. Trailing text leaves `end`
    // short. So "", "abc", "7abc", "0", "-3" and "99999999999999999999" all end in
    // throw_not_found.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value <= 0)
        throw_not_found();
    return value;
}

std::optional<std::string> Request::query(const std::string& name) const {
    auto it = query_.find(name);
    if (it == query_.end()) return std::nullopt;
    return it->second;
}

std::string Request::query_or(const std::string& name, std::string fallback) const {
    return query(name).value_or(std::move(fallback));
}

std::optional<std::int64_t> Request::query_integer(const std::string& name,
                                                   const char* label) const {
    auto text = query(name);
    // Absent or empty gives none, while 0 is accepted. "-1" parses but fails `value < 0`, and
    // "12x" fails the end check. The message names `label`, or the parameter when no label is
    // given.
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size() || value < 0)
        throw_invalid(std::string(label ? label : name.c_str()) + "必须是不小于 0 的整数");
    return value;
}

std::optional<std::string> Request::header(const char* name) const {
    const char* v =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg_), name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string_view Request::body() const {
    // Only the first call decides where the body comes from; later calls return the cached view.
    if (body_) return *body_;
    auto* received = static_cast<RequestBody*>(g_object_get_data(G_OBJECT(msg_), kRequestBodyKey));
    // A spooled body is mapped read-only instead of being read into memory. The shared_ptr with
    // g_mapped_file_unref keeps the mapping alive for body_ and for every UploadedFile that holds
    // `storage`.
    if (received && received->spooled()) {
        GError* error = nullptr;
        GMappedFile* mapped = g_mapped_file_new(received->spool().c_str(), FALSE, &error);
        if (!mapped) {
            g_clear_error(&error);
            throw HttpError(500, "上传内容读取失败，请稍后重试");
        }
        body_storage_ = std::shared_ptr<GMappedFile>(mapped, g_mapped_file_unref);
        const char* data = g_mapped_file_get_contents(mapped);
        // An empty file can map to a null pointer, so "" with length 0 stands in.
        body_.emplace(data ? data : "", g_mapped_file_get_length(mapped));
    } else if (received) {
        // The view points into the RequestBody's own string on the message, with no copy.
        body_.emplace(received->memory());
    } else {
        // A message with no RequestBody attached reads as an empty body.
        body_.emplace();
    }
    return *body_;
}

JsonBody Request::json() const {
    nlohmann::json value = parse_body_json(body());
    // Valid JSON that is an array, string or number is still refused here.
    if (!value.is_object()) throw HttpError(422, "请求内容应为 JSON 对象");
    return JsonBody(std::move(value));
}

UploadedFile Request::file(const char* field) const {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg_);
    // Compared case-insensitively. The boundary and other parameters are not requested here;
    // libsoup reads them from `headers` when it builds the multipart.
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    if (!type || g_ascii_strcasecmp(type, "multipart/form-data") != 0)
        throw HttpError(400, "请以表单（multipart/form-data）方式上传文件");
    std::string_view data = body();
    // Wraps the body without copying, so every part's bytes point into the body.
    GBytes* bytes = g_bytes_new_static(data.data(), data.size());
    // Gives `storage` a non-null owner even for an in-memory body, whose bytes belong to the
    // message's RequestBody.
    if (!body_storage_) body_storage_ = std::make_shared<int>(0);
    SoupMultipart* multipart = soup_multipart_new_from_message(headers, bytes);
    g_bytes_unref(bytes);
    if (!multipart) throw HttpError(400, "上传内容格式不正确");

    std::optional<UploadedFile> found;
    // The loop stops at the first part whose disposition name equals `field`; any later part with
    // the same name is ignored.
    for (int i = 0; i < soup_multipart_get_length(multipart) && !found; ++i) {
        SoupMessageHeaders* part_headers = nullptr;
        GBytes* part_body = nullptr;
        // Parts that cannot be fetched, or that carry no Content-Disposition, are skipped.
        if (!soup_multipart_get_part(multipart, i, &part_headers, &part_body)) continue;
        char* disposition = nullptr;
        GHashTable* disposition_params = nullptr;
        if (soup_message_headers_get_content_disposition(part_headers, &disposition,
                                                         &disposition_params)) {
            auto* name = static_cast<const char*>(g_hash_table_lookup(disposition_params, "name"));
            if (name && std::string_view(name) == field) {
                UploadedFile f;
                auto* filename =
                    static_cast<const char*>(g_hash_table_lookup(disposition_params, "filename"));
                // A part without a filename gets an empty name.
                f.file_name = filename ? filename : "";
                const char* part_type =
                    soup_message_headers_get_content_type(part_headers, nullptr);
                f.content_type = part_type ? part_type : "";
                // The part's bytes point into the body, which `storage` keeps alive.
                gsize size = 0;
                auto* p = static_cast<const char*>(g_bytes_get_data(part_body, &size));
                f.data = std::string_view(p ? p : "", size);
                f.storage = body_storage_;
                found = std::move(f);
            }
            g_free(disposition);
            g_hash_table_destroy(disposition_params);
        }
    }
    soup_multipart_free(multipart);
    if (!found) throw_invalid(std::string("缺少上传文件（表单字段 ") + field + "）");
    return std::move(*found);
}

std::string Request::remote_address() const {
    return client_address(msg_, app.options.trusted_proxies);
}

std::string Request::public_base() const {
    // A configured public URL wins and is returned exactly as given.
    if (!app.options.public_url.empty()) return app.options.public_url;
    // The scheme is always http on this path; the Host header is used only when valid_host accepts
    // it.
    if (auto host = header("Host"); host && valid_host(*host)) return "http://" + *host;
    GUri* uri = soup_server_message_get_uri(msg_);
    std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : app.options.host;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(g_uri_get_port(uri));
}

} // namespace yanchu
