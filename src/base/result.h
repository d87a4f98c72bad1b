// Errors as values. Every fallible operation in the back end returns a Status or a Result<T>;
// the error carries the short English text that the page will show, unchanged, as the command's
// error. No exception crosses a subsystem boundary: a throwing library call is caught where it
// is made and turned into one of these.
#pragma once

#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestova {

struct Error {
  std::string message;
};

// The display text of a system error: the operating system's message alone, with no prefix.
std::string error_text(const std::error_code& ec);
// The display text of errno as the last failed system call left it.
std::string errno_text(int err);

// Success, or the first failure: by default its text; a layer that must tell more than a text
// to its callers (as whether to wait and try again) names an error type of its own.
template <class E = Error>
class [[nodiscard]] BasicStatus {
 public:
  BasicStatus() = default;
  BasicStatus(E error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  static BasicStatus Ok() { return {}; }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // REQUIRES: !ok()
  const E& error() const { return *error_; }
  const std::string& message() const
    requires std::is_same_v<E, Error>
  {
    return error_->message;
  }

 private:
  std::optional<E> error_;
};

using Status = BasicStatus<>;

inline Error fail(std::string message) { return Error{std::move(message)}; }

// A value, or the failure that prevented it (its text, unless the layer names another error type).
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // REQUIRES: ok()
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // REQUIRES: !ok()
  const std::string& message() const
    requires std::is_same_v<E, Error>
  {
    return std::get<1>(v_).message;
  }
  const E& error() const { return std::get<1>(v_); }
  BasicStatus<E> status() const { return ok() ? BasicStatus<E>::Ok() : BasicStatus<E>(error()); }

 private:
  std::variant<T, E> v_;
};

}  // namespace kestova
