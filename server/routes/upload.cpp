// File uploads: POST /upload?folder= for console pictures and knowledge attachments (signed-in
// users), POST /chat/upload for files sent in a conversation (also visitors, without a token).
#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/router.hpp"
#include "core/text.hpp"
#include "core/uploads.hpp"
#include "db/areas.hpp"

namespace yanchu {

namespace {

// The folder name comes from this fixed list, never from the request text itself.
std::string upload_folder(const std::string& requested) {
    for (const char* folder : {"avatar", "kb", "common"})
        if (requested == folder) return folder;
    throw_invalid("不支持的上传目录：" + cut_chars(requested, 20));
}

Response upload(Request& req) {
    std::string folder = upload_folder(req.query_or("folder", "common"));
    StoredUpload stored = store_upload(req, folder, req.file("file"));
    return nlohmann::json{{"url", stored.url},
                          {"file_name", stored.file_name},
                          {"media_type", stored.media_type},
                          {"size", stored.size}};
}

Response chat_upload(Request& req) {
    StoredUpload stored = store_upload(req, "chat", req.file("file"));
    return nlohmann::json{{"url", stored.url},
                          {"media_type", stored.media_type},
                          {"file_name", stored.file_name},
                          {"size", stored.size}};
}

void add_routes(Router& router) {
    router.add_upload("POST", "/upload", kStaff, upload);
    router.add_public_upload("POST", "/chat/upload", chat_upload);
}

const RegisterArea upload_area{{.name = "upload", .order = 1, .routes = add_routes}};

} // namespace

} // namespace yanchu
