// Files served outside /api: uploaded files and the built front end.
#pragma once

#include "core/response.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace yanchu {

struct App;

// Joins a URL path (already percent-decoded) under `root`, refusing anything that could leave
// it: "..", ".", empty segments after the first, backslashes, NUL bytes, hidden files.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& root,
                                               std::string_view url_path);

std::string content_type_for(const std::filesystem::path& file);

// The built front end: the file at `url_path`, else /index.html for paths that look like
// routes (no file extension, outside /assets/). Nothing for a missing asset.
std::optional<Response> serve_web_root(const std::filesystem::path& root,
                                       std::string_view url_path);

// GET /uploads/{folder}/{name}: a file stored by the upload endpoints.
std::optional<Response> serve_upload(App& app, std::string_view url_path);

} // namespace yanchu
