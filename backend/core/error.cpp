#include "core/error.hpp"

namespace vantrel {

Error Error::wrap(std::string_view prefix, Error cause, ErrorKind kind) {
  Error error(std::string(prefix) + cause.message_, kind);
  error.cause_ = std::make_shared<const Error>(std::move(cause));
  return error;
}

bool Error::wraps(ErrorKind kind) const {
  for (const Error* error = this; error != nullptr; error = error->cause()) {
    if (error->kind_ == kind) return true;
  }
  return false;
}

}  // namespace vantrel
