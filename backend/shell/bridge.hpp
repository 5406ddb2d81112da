// The method bridge: calls a bound method of the personal Client by name
// with positional JSON arguments and answers in the stored JSON form, as
// {"value": result} or {"error": message}. The Space forms pick a space's
// Client by their first argument and qualify environment names.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/concurrent_map.hpp"
#include "core/context.hpp"
#include "shell/bridge_arguments.hpp"
#include "shell/client.hpp"

namespace vantrel {

// {"error": message}: how the bridge answers a call that failed.
std::string answerError(std::string_view message);

class Bridge {
 public:
  explicit Bridge(Client& personal);

  // The answer body of one call. `arguments` is the JSON array of the
  // method's arguments (the call context excluded).
  std::string call(const CallContext& context, std::string_view method, std::string_view arguments);

  // The protocol of both shells. POST /bridge/call with {"id", "method",
  // "args"}: status 200 and the answer, or 400 for a body that is not JSON.
  // The call's context is cancelled by POST /bridge/cancel with its id,
  // which always answers 204.
  struct Reply {
    int status;
    std::string body;
    // The call moved megabytes: once its answer is on its way, the shell
    // gives the heaps' free pages back (returnFreePages).
    bool large = false;
  };
  Reply handleCall(std::string_view body);
  Reply handleCancel(std::string_view body);
  // Cancels every running call, when a shell stops; calls that come later
  // start cancelled.
  void cancelAll();

  // Each bound method by name, its Space forms aside, as the page declares
  // it (frontend/src/bridge/methods.json), which is checked against this:
  // "space" (it has a Space form), "explicitSpace" (the space ID is its
  // first argument, left out here) or "plain", and its arguments' types
  // ("string", "boolean", "number", "string[]" or a record's name).
  struct Signature {
    std::string form;
    std::vector<std::string> arguments;
  };
  const std::map<std::string, Signature, std::less<>>& signatures() const { return signatures_; }

 private:
  // A call's arguments, where they lie in its parsed body; none is nullopt.
  using Arguments = std::optional<simdjson::ondemand::value>;
  using Handler = std::function<Expected<std::string>(const CallContext&, std::string_view method,
                                                      Arguments arguments)>;
  std::string run(const CallHead& head, Arguments arguments);
  std::string dispatch(const CallContext& context, std::string_view method, Arguments arguments);
  std::map<std::string, Handler, std::less<>> methods_;
  std::map<std::string, Signature, std::less<>> signatures_;
  Client& personal_;
  ConcurrentMap<std::string, std::shared_ptr<CallContext>> pending_;  // by the page's ID
  ConcurrentMap<std::uint64_t, std::shared_ptr<CallContext>> running_;
  std::atomic<std::uint64_t> calls_ = 0;
  std::atomic<bool> stopping_ = false;
};

}  // namespace vantrel
