// A refusal the client shows to the user: a non-2xx status with a Chinese `detail`.
#pragma once

#include <stdexcept>
#include <string>

namespace yanchu {

class HttpError : public std::runtime_error {
  public:
    HttpError(int status, std::string detail)
        : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}
    // A refusal that may be retried later (429): the answer carries Retry-After.
    HttpError(int status, std::string detail, long retry_after_seconds)
        : HttpError(status, std::move(detail)) {
        retry_after_ = retry_after_seconds;
    }
    int status() const { return status_; }
    const std::string& detail() const { return detail_; }
    long retry_after() const { return retry_after_; }

  private:
    int status_;
    std::string detail_;
    long retry_after_ = 0;
};

// The same answer for "does not exist" and "belongs to another tenant".
[[noreturn]] inline void throw_not_found(std::string detail = "记录不存在或已被删除") {
    throw HttpError(404, std::move(detail));
}

[[noreturn]] inline void throw_invalid(std::string detail) {
    throw HttpError(422, std::move(detail));
}

} // namespace yanchu
