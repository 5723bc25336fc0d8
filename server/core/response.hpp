#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace yanchu {

struct Response {
    int status = 200;
    std::string content_type = "application/json; charset=utf-8";
    std::string body;
    std::filesystem::path file; // when set, the body is this file's content
    // When set, the body is sent chunked as this produces it: each call answers the next
    // piece, and an empty piece ends the body. Runs on the service thread as the client reads,
    // so a large export is never held whole.
    std::function<std::string()> stream;
    std::vector<std::pair<std::string, std::string>> headers;

    // Slow, CPU-bound work (password hashing) that must not stall the service: `background`
    // runs on a worker thread and must not touch the database or the hub; then `then` runs
    // back on the service thread and produces the real answer.
    std::function<void()> background;
    std::function<Response()> then;

    // Waiting on an outside party (the outbound client, the language model) holds no thread:
    // `wait` starts the wait on the service thread and calls its reply once, there, with what
    // produces the real answer.
    using Reply = std::function<void(std::function<Response()>)>;
    std::function<void(Reply)> wait;

    Response() = default;
    // Lets a handler `return nlohmann::json{...};`
    Response(const nlohmann::json& value) : body(value.dump()) {}

    static Response json(const nlohmann::json& value, int status = 200) {
        Response r(value);
        r.status = status;
        return r;
    }
    static Response bytes(std::string body, std::string content_type) {
        Response r;
        r.content_type = std::move(content_type);
        r.body = std::move(body);
        return r;
    }
    static Response from_file(std::filesystem::path path, std::string content_type) {
        Response r;
        r.content_type = std::move(content_type);
        r.file = std::move(path);
        return r;
    }
    static Response after(std::function<void()> background, std::function<Response()> then) {
        Response r;
        r.background = std::move(background);
        r.then = std::move(then);
        return r;
    }
    static Response waiting(std::function<void(Reply)> wait) {
        Response r;
        r.wait = std::move(wait);
        return r;
    }
    Response& header(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

} // namespace yanchu
