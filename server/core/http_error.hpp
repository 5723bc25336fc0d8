// A refusal the client shows to the user: a non-2xx status with a Chinese `detail`.
#pragma once

#include <stdexcept>
#include <string>

namespace yanchu {

class HttpError : public std::runtime_error {
  public:
    HttpError(int status, std::string detail)
        : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}
    int status() const { return status_; }
    const std::string& detail() const { return detail_; }

  private:
    int status_;
    std::string detail_;
};

// The same answer for "does not exist" and "belongs to another tenant".
[[noreturn]] inline void throw_not_found(std::string detail = "记录不存在或已被删除") {
    throw HttpError(404, std::move(detail));
}

[[noreturn]] inline void throw_invalid(std::string detail) {
    throw HttpError(422, std::move(detail));
}

} // namespace yanchu
