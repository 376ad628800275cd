// Result<T>: a value or a message meant for the user. Operations return these; exceptions do not
// cross module borders.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace wendro {

// A value or an error of type E. The application's Result below and the speech engine's own
// error kinds are both built on it.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Expected(E e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(value()); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  Expected() = default;
  Expected(E e) : error_(std::move(e)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const { return *error_; }

 private:
  std::optional<E> error_;
};

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

// The application's results: their error is the text the user is shown.
template <typename T>
class [[nodiscard]] Result : public Expected<T, Error> {
 public:
  using Expected<T, Error>::Expected;
  const std::string& error() const { return Expected<T, Error>::error().message; }
};

using Status = Result<void>;

// For a failure the caller goes on without, on purpose.
inline void ignore_failure(const Status&) {}

// The system's text for an errno value as every error message shows it:
// "<message> (os error <n>)", e.g. "Is a directory (os error 21)".
inline std::string os_error_text(int errnum) {
  char buf[256];
  const char* msg = ::strerror_r(errnum, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(errnum) + ")";
}

// The same for a failed file-system call; errors of other kinds keep their own text.
inline std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace wendro
