// Errors as values. An Error holds a chain of context messages, outermost first, and optionally
// the operating-system error code it came from. Result<T> holds either a T or an Error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace monitor {

class Error {
 public:
  // A plain text error.
  explicit Error(std::string message);
  // An operating-system error: displays as the system's message followed by " (os error N)".
  static Error from_os(int code);
  // The current errno as an Error.
  static Error from_errno();

  // Adds an outer context message; the chain then starts with it.
  Error& context(std::string outer) &;
  Error&& context(std::string outer) &&;

  // The outermost message alone.
  const std::string& display() const { return messages_.front(); }
  // Every message, outermost first, joined by ": ".
  std::string chain() const;
  // The form written to standard error at exit: a text error is quoted and escaped (a line feed
  // as \n); a bare OS error names its code as Os { code: N, message: "..." }.
  std::string debug() const;

  const std::vector<std::string>& messages() const { return messages_; }
  std::optional<int> os_code() const { return os_code_; }

  // A code that a library or server attached to the error (for example a MySQL error number with
  // its SQLSTATE). It survives added context and never shows in the texts above.
  struct Code {
    std::string domain;  // who set it, for example "mysql-server"
    int number = 0;
    std::string state;  // a further class text where the source has one (an SQLSTATE); may be empty
  };
  Error& with_code(Code code) & {
    code_ = std::move(code);
    return *this;
  }
  Error&& with_code(Code code) && {
    code_ = std::move(code);
    return std::move(*this);
  }
  const std::optional<Code>& code() const { return code_; }

 private:
  Error() = default;
  std::vector<std::string> messages_;
  std::optional<int> os_code_;
  std::string os_message_;  // the system's own text, without the " (os error N)" suffix
  std::optional<Code> code_;
};

// Quotes a text as the debug form shows it: double quotes, with quotes, backslashes and control
// characters escaped.
std::string debug_quote(std::string_view text);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  Error& error() & { return std::get<1>(data_); }
  const Error& error() const& { return std::get<1>(data_); }
  Error&& error() && { return std::get<1>(std::move(data_)); }

  // Adds a context message to the error, if any.
  Result&& context(std::string outer) && {
    if (!ok()) error().context(std::move(outer));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  Error& error() & { return *error_; }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

  Result&& context(std::string outer) && {
    if (error_) error_->context(std::move(outer));
    return std::move(*this);
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() { return Status(); }

}  // namespace monitor
