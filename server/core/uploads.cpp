#include "core/uploads.hpp"

#include "core/app.hpp"
#include "core/http_error.hpp"
#include "core/media_type.hpp"
#include "core/random_id.hpp"
#include "core/text.hpp"
#include "db/database.hpp"

#include <fstream>
#include <system_error>

namespace yanchu {

namespace {

constexpr std::size_t kMaxDisplayNameChars = 200;

// Only the last path component of what the client sent, as valid UTF-8, for display.
std::string display_name(const std::string& name, const std::string& fallback) {
    auto slash = name.find_last_of("/\\");
    std::string base = valid_utf8(slash == std::string::npos ? name : name.substr(slash + 1));
    std::string clean;
    for (char c : base)
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) clean += c;
    if (clean.empty()) return fallback;
    return cut_chars(clean, kMaxDisplayNameChars);
}

} // namespace

StoredUpload store_upload(Request& req, const std::string& folder, const UploadedFile& file) {
    if (file.data.empty()) throw_invalid("上传的文件是空的");
    if (file.data.size() > kMaxUploadBytes)
        throw HttpError(413, "文件过大，单个文件不能超过 50 MB");

    SniffedType type = sniff_media(file.data, file.file_name);
    std::string stored_name = random_hex_id() + type.extension;
    // Everything the answer needs is settled before anything is written, so nothing after the
    // write can fail and leave a file or a row behind.
    StoredUpload result;
    result.file_name = display_name(file.file_name, stored_name);
    result.media_type = type.media_type;
    result.size = static_cast<std::int64_t>(file.data.size());
    result.url = req.public_base() + "/uploads/" + folder + "/" + stored_name;
    std::optional<std::int64_t> tenant;
    std::optional<std::int64_t> user;
    if (req.caller) {
        tenant = req.caller->tenant_id;
        user = req.caller->user_id;
    }

    std::filesystem::path dir = req.app.uploads_dir() / folder;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::path target = dir / stored_name;
    // Written under a temporary name and moved into place only with its row committed: a
    // failure at any step leaves neither the file nor the row.
    std::filesystem::path partial = dir / (stored_name + ".part");
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(file.data.data(), static_cast<std::streamsize>(file.data.size()));
        out.close();
        if (!out) {
            std::filesystem::remove(partial, ec);
            throw HttpError(500, "文件保存失败，请稍后重试");
        }
    }
    try {
        db::Transaction tx(req.app.db);
        req.app.db.execute("INSERT INTO uploads(stored_name, folder, file_name, content_type,"
                           " media_type, size, tenant_id, user_id) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                           stored_name, folder, result.file_name, type.mime, type.media_type,
                           result.size, tenant, user);
        std::filesystem::rename(partial, target);
        tx.commit();
    } catch (...) {
        std::filesystem::remove(partial, ec);
        std::filesystem::remove(target, ec);
        throw;
    }
    return result;
}

} // namespace yanchu
