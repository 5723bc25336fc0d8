#pragma once

#include <string>
#include <utility>
#include <variant>

namespace yanchu {

// Why an operation failed, in words fit for a log line or a fatal message.
struct Failure {
    std::string reason;
};

// A value or the reason it could not be produced. The shell's boundaries return this
// instead of throwing, so callers decide in one place what a failure means.
template <class T> class Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Failure failure) : state_(std::move(failure)) {}

    explicit operator bool() const { return state_.index() == 0; }
    bool ok() const { return state_.index() == 0; }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Failure& failure() const { return std::get<1>(state_); }
    const std::string& reason() const { return failure().reason; }

  private:
    std::variant<T, Failure> state_;
};

template <> class Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}

    explicit operator bool() const { return ok_; }
    bool ok() const { return ok_; }
    const Failure& failure() const { return failure_; }
    const std::string& reason() const { return failure_.reason; }

  private:
    Failure failure_;
    bool ok_ = true;
};

inline Failure fail(std::string reason) {
    return Failure{std::move(reason)};
}

} // namespace yanchu
