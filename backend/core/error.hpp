// Errors are values: every operation that can fail returns Expected<T>, whose
// error holds the one user-facing message and, where a lower error was
// wrapped, that cause, so callers can ask what an error wraps.
//
//   Expected<Request> save(Request request) {
//     if (name.empty()) return fail("Enter a request name");
//     auto id = TRY(store.insert(...));
//     ...
//   }
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vantrel {

// What an error is about, for code that must tell failures apart (the
// message alone is for people). Plain covers everything without a kind.
enum class ErrorKind {
  Plain,
  Cancelled,
  DeadlineExceeded,
  // TLS certificate problems, as the transport reports them.
  UntrustedCertificate,
  CertificateHostMismatch,
  CertificateDates,
  // The request could not be made ready to send: nothing went out.
  Preparation,
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Plain)
      : message_(std::move(message)), kind_(kind) {}

  // An error whose message is `prefix` followed by the cause's message, as
  // in "Cannot move request. Check the destination name: " + cause.
  static Error wrap(std::string_view prefix, Error cause, ErrorKind kind = ErrorKind::Plain);

  const std::string& message() const { return message_; }
  ErrorKind kind() const { return kind_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps is of `kind`.
  bool wraps(ErrorKind kind) const;

 private:
  std::string message_;
  ErrorKind kind_;
  std::shared_ptr<const Error> cause_;
};

// A result or an error; one that is dropped unread is a compile error, so
// no failure can pass unnoticed.
template <class T>
class [[nodiscard]] Expected : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
};

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Plain) {
  return std::unexpected(Error(std::move(message), kind));
}

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

}  // namespace vantrel

// Evaluates an Expected expression; returns its error from the enclosing
// function, or yields its value. Each use names its result apart, so that
// TRY inside TRY shadows nothing.
#define TRY(expression) VANTREL_TRY_(expression, VANTREL_CONCAT_(try_result_, __COUNTER__))
#define VANTREL_CONCAT_(a, b) VANTREL_CONCAT2_(a, b)
#define VANTREL_CONCAT2_(a, b) a##b
#define VANTREL_TRY_(expression, result)                                \
  ({                                                                    \
    auto&& result = (expression);                                       \
    if (!result) return ::std::unexpected(::std::move(result).error()); \
    ::std::move(result).value();                                        \
  })
