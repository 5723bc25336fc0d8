// One HTTP request as a handler sees it: path parameters, query, headers, body and the
// signed-in caller (when the request carried a valid token).
#pragma once

#include "core/json_body.hpp"
#include "core/roles.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _SoupServerMessage SoupServerMessage;

namespace yanchu {

struct App;

struct UploadedFile {
    std::string file_name; // as the client named it; for display only, never a path
    std::string content_type;
    std::string_view data; // valid while `storage` lives (the request's body, maybe mapped)
    std::shared_ptr<const void> storage;
};

class Request {
  public:
    Request(App& app, SoupServerMessage* msg, std::string method, std::string path,
            std::map<std::string, std::string> query);

    App& app;
    const std::string method;
    const std::string path; // full path, without the query
    std::map<std::string, std::string> params;
    std::optional<Caller> caller;

    // The signed-in caller; routes with roles always have one.
    const Caller& user() const;

    std::string param(const std::string& name) const;
    // A numeric path id; anything else is answered like a missing record (404).
    std::int64_t param_id(const std::string& name) const;

    std::optional<std::string> query(const std::string& name) const;
    std::string query_or(const std::string& name, std::string fallback) const;
    // A whole number >= 0 from the query; absent or empty gives none, anything else a 422
    // naming `label` (or the parameter).
    std::optional<std::int64_t> query_integer(const std::string& name,
                                              const char* label = nullptr) const;

    std::optional<std::string> header(const char* name) const;
    std::string_view body() const;

    // The body as a JSON object: 400 when it is not JSON, 422 when it is not an object.
    JsonBody json() const;
    // One file part of a multipart body: 400 when the body is not multipart, 422 when the part
    // is missing.
    UploadedFile file(const char* field) const;

    // Scheme, host and port this service is reached at, for absolute URLs in answers.
    std::string public_base() const;
    // The caller's network address (behind a trusted proxy, the client it forwards for), for
    // limits per address.
    std::string remote_address() const;

  private:
    SoupServerMessage* msg_;
    std::map<std::string, std::string> query_;
    mutable std::optional<std::string_view> body_;
    mutable std::shared_ptr<const void> body_storage_;
};

} // namespace yanchu
