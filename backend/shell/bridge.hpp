// The method bridge: calls a bound method of the personal Client by name
// with positional JSON arguments and answers in the stored JSON form, as
// {"value": result} or {"error": message}. The Space forms pick a space's
// Client by their first argument and qualify environment names.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "shell/client.hpp"

namespace vantrel {

class Bridge {
 public:
  explicit Bridge(Client& personal);

  // The answer body of one call. `arguments` is the JSON array of the
  // method's arguments (the call context excluded).
  std::string call(const CallContext& context, std::string_view method, std::string_view arguments);

  bool has(std::string_view method) const { return methods_.contains(method); }

 private:
  using Handler = std::function<Expected<std::string>(const CallContext&, std::string_view method,
                                                      std::string_view arguments)>;
  std::map<std::string, Handler, std::less<>> methods_;
  Client& personal_;
};

// {"value": ...} and {"error": ...}.
std::string answerValue(std::string_view json);
std::string answerError(std::string_view message);

}  // namespace vantrel
