#include "shell/bridge.hpp"

#include <tuple>
#include <type_traits>

#include "core/json_reader.hpp"
#include "core/json_writer.hpp"
#include "shell/bridge_arguments.hpp"

namespace vantrel {
namespace {

using Texts = std::vector<std::string>;

// The last step of the handlers that bind makes. A failed result passes on its error; otherwise T
// picks the form of the text at compile time. The result is taken by value so that a large text
// can be moved out of it.
template <class T>
Expected<std::string> encode(Expected<T> result) {
  if (!result) return fail(result.error());
  if constexpr (std::is_void_v<T>) {
    // A method that returns nothing still answers with a value: Delete gives {"value":null} once
    // wrapped.
    return std::string("null");
  } else if constexpr (std::is_same_v<T, JsonText>) {
    // This text is JSON already, so it is moved out as it is and not encoded a second time.
    return std::move(result->text);
  } else {
    return toJson(*result);
  }
}

// {"value": ...} and {"error": ...}.
// Results can be megabytes: wrapped where they lie, not copied anew.
std::string answerValue(std::string json) {
  // Shifts the text by nine bytes and closes it, so that [] becomes {"value":[]}.
  json.insert(0, "{\"value\":");
  json.push_back('}');
  return json;
}

// No exception leaves the bridge: a fault (memory running out, a library
// that throws) becomes the call's error, and the program goes on.
template <class Work>
std::string guarded(std::string_view method, Work&& work) noexcept {
  // The function is noexcept, so anything that escaped it would end the program. Both the work and
  // the building of its error message therefore stay inside try blocks.
  try {
    return work();
  } catch (const std::exception& exception) {
    // Putting the message together allocates and can throw in turn, above all when memory has run
    // out. That second exception is dropped and the fixed answer below is used.
    try {
      return answerError(std::string(method) + " failed: " + exception.what());
    } catch (...) {
    }
  } catch (...) {
  }
  // Reached when the thrown object is no std::exception, or when the detailed message could not be
  // built.
  return R"({"error":"The call failed"})";
}

// How the page's declaration of the bound methods names an argument's type.
template <class T>
constexpr std::string_view argumentType() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "number";
  else if constexpr (std::is_same_v<T, std::vector<std::string>>)
    return "string[]";
  else if constexpr (std::is_same_v<T, Request>)
    return "Request";
  else if constexpr (std::is_same_v<T, Environment>)
    return "Environment";
  else if constexpr (std::is_same_v<T, Authentication>)
    return "Authentication";
  else if constexpr (std::is_same_v<T, ImportPlan>)
    return "ImportPlan";
  else if constexpr (std::is_same_v<T, ProxySettings>)
    return "ProxySettings";
  else if constexpr (std::is_same_v<T, OAuthSettings>)
    return "OAuthSettings";
  else if constexpr (std::is_same_v<T, Arrangement>)
    return "Arrangement";
  else
    static_assert(sizeof(T) == 0, "name this argument type for the page");
}

}  // namespace

std::string answerError(std::string_view message) {
  std::string out = "{\"error\":";
  // The message may carry quotes or control characters, from an exception or from the method name
  // in the request. Writing it as a JSON string keeps the answer valid.
  appendJsonString(out, message);
  return out + "}";
}

Bridge::Bridge(Client& personal) : personal_(personal) {
  // bind<Args...>(name, work): `work(context, client, args...)` on the
  // personal Client; the Space form, when `spaceForm` is set, takes a space
  // ID first and runs `work` on that space's Client.
  // TakesSpace: no Space form; the method's first argument is the space ID.
  enum class Form { PlainOnly, TakesSpace, WithSpace, WithQualifiedSpace };
  auto bind = [this]<class... Args>(std::string name, Form form, auto work,
                                    std::type_identity<std::tuple<Args...>>) {
    Signature& signature = signatures_[name];
    signature.arguments = {std::string(argumentType<std::decay_t<Args>>())...};
    if (form == Form::TakesSpace) {
      signature.form = "explicitSpace";
      signature.arguments.erase(signature.arguments.begin());
    } else {
      signature.form = form == Form::PlainOnly ? "plain" : "space";
    }
    methods_[name] = [this, work](const CallContext& context, std::string_view method,
                                  Arguments arguments) -> Expected<std::string> {
      std::tuple<std::decay_t<Args>...> values;
      TRY(readArguments(method, arguments, values));
      return std::apply(
          [&](auto&... args) { return encode(work(context, personal_, "", args...)); }, values);
    };
    if (form == Form::PlainOnly || form == Form::TakesSpace) return;
    methods_["Space" + name] = [this, work, form](const CallContext& context,
                                                  std::string_view method,
                                                  Arguments arguments) -> Expected<std::string> {
      std::tuple<std::string, std::decay_t<Args>...> values;
      TRY(readArguments(method, arguments, values));
      return std::apply(
          [&](const std::string& spaceID, auto&... args) -> Expected<std::string> {
            Client* target = TRY(personal_.space(spaceID));
            std::string qualified = form == Form::WithQualifiedSpace ? spaceID : "";
            return encode(work(context, *target, qualified, args...));
          },
          values);
    };
  };
  using Q = std::string_view;  // the space ID that qualifies environment names, or ""
  auto qualify = [](Q space, const Environment& environment) {
    return qualifiedEnvironment(space, environment);
  };
#define VANTREL_ARGS(...) \
  std::type_identity<std::tuple<__VA_ARGS__>> {}
  bind(
      "Save", Form::WithSpace,
      // The call owns its arguments: a large request is moved, not copied.
      [](const CallContext&, Client& c, Q, Request& r) { return c.Save(std::move(r)); },
      VANTREL_ARGS(Request));
  bind(
      "Library", Form::WithSpace, [](const CallContext&, Client& c, Q) { return c.LibraryJson(); },
      VANTREL_ARGS());
  bind(
      "MoveRequest", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& id, const std::string& name) {
        return c.MoveRequest(id, name);
      },
      VANTREL_ARGS(std::string, std::string));
  bind(
      "Delete", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& name) { return c.Delete(name); },
      VANTREL_ARGS(std::string));
  bind(
      "MoveFolder", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& from, const std::string& to) {
        return c.MoveFolder(from, to);
      },
      VANTREL_ARGS(std::string, std::string));
  bind(
      "DuplicateFolder", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& folder) {
        return c.DuplicateFolder(folder);
      },
      VANTREL_ARGS(std::string));
  bind(
      "Environments", Form::WithSpace,
      [](const CallContext&, Client& c, Q) { return c.Environments(); }, VANTREL_ARGS());
  bind(
      "SaveEnvironment", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const Environment& e) { return c.SaveEnvironment(e); },
      VANTREL_ARGS(Environment));
  bind(
      "DeleteEnvironment", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& name) {
        return c.DeleteEnvironment(name);
      },
      VANTREL_ARGS(std::string));
  bind(
      "ImportHTTPie", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const ImportPlan& plan) { return c.ImportHTTPie(plan); },
      VANTREL_ARGS(ImportPlan));
  bind(
      "RenameVariable", Form::TakesSpace,
      [](const CallContext&, Client& c, Q, const std::string& space, const std::string& from,
         const std::string& to) { return c.RenameVariable(space, from, to); },
      VANTREL_ARGS(std::string, std::string, std::string));
  bind(
      "Spaces", Form::PlainOnly, [](const CallContext&, Client& c, Q) { return c.Spaces(); },
      VANTREL_ARGS());
  bind(
      "FolderSpaces", Form::PlainOnly,
      [](const CallContext&, Client& c, Q) { return c.FolderSpaces(); }, VANTREL_ARGS());
  bind(
      "NewFolderSpace", Form::PlainOnly,
      [](const CallContext&, Client& c, Q, const std::string& name) {
        return c.NewFolderSpace(name);
      },
      VANTREL_ARGS(std::string));
  bind(
      "OpenFolderSpace", Form::PlainOnly,
      [](const CallContext&, Client& c, Q) { return c.OpenFolderSpace(); }, VANTREL_ARGS());
  bind(
      "FolderArrangement", Form::WithSpace,
      [](const CallContext&, Client& c, Q) { return c.FolderArrangement(); }, VANTREL_ARGS());
  bind(
      "SetFolderArrangement", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const Arrangement& arrangement) {
        return c.SetFolderArrangement(arrangement);
      },
      VANTREL_ARGS(Arrangement));
  bind(
      "FolderVersion", Form::WithSpace,
      [](const CallContext&, Client& c, Q) -> Expected<std::int64_t> { return c.FolderVersion(); },
      VANTREL_ARGS());
  bind(
      "NameSpace", Form::PlainOnly,
      [](const CallContext&, Client& c, Q, const std::string& id, const std::string& name) {
        return c.NameSpace(id, name);
      },
      VANTREL_ARGS(std::string, std::string));
  bind(
      "CollectionAuth", Form::WithQualifiedSpace,
      [qualify](const CallContext&, Client& c, Q s, const Request& r, const Environment& e,
                const Authentication& a,
                bool forget) { return c.CollectionAuth(r, qualify(s, e), a, forget); },
      VANTREL_ARGS(Request, Environment, Authentication, bool));
  bind(
      "StoreToken", Form::WithQualifiedSpace,
      [qualify](const CallContext&, Client& c, Q s, const std::string& url, const Environment& e,
                const std::string& token) { return c.StoreToken(url, qualify(s, e), token); },
      VANTREL_ARGS(std::string, Environment, std::string));
  bind(
      "ForgetToken", Form::WithQualifiedSpace,
      [qualify](const CallContext&, Client& c, Q s, const std::string& url, const Environment& e) {
        return c.ForgetToken(url, qualify(s, e));
      },
      VANTREL_ARGS(std::string, Environment));
  bind(
      "StoreAuthSecret", Form::WithQualifiedSpace,
      [qualify](const CallContext&, Client& c, Q s, const std::string& url, const Environment& e,
                const Authentication& a) { return c.StoreAuthSecret(url, qualify(s, e), a); },
      VANTREL_ARGS(std::string, Environment, Authentication));
  bind(
      "ForgetAuthSecret", Form::WithQualifiedSpace,
      [qualify](const CallContext&, Client& c, Q s, const std::string& url, const Environment& e,
                const Authentication& a) { return c.ForgetAuthSecret(url, qualify(s, e), a); },
      VANTREL_ARGS(std::string, Environment, Authentication));
  bind(
      "SetVariable", Form::WithQualifiedSpace,
      [qualify](const CallContext&, Client& c, Q s, const Request& r, const Environment& e,
                const std::string& name, const std::string& value,
                bool forget) { return c.SetVariable(r, qualify(s, e), name, value, forget); },
      VANTREL_ARGS(Request, Environment, std::string, std::string, bool));
  bind(
      "Preview", Form::WithQualifiedSpace,
      [qualify](const CallContext&, Client& c, Q s, const Request& r, const Environment& e,
                const Authentication& a) { return c.Preview(r, qualify(s, e), a); },
      VANTREL_ARGS(Request, Environment, Authentication));
  bind(
      "OAuthStatus", Form::WithQualifiedSpace,
      [qualify](const CallContext& call, Client& c, Q s, const Request& r, const Environment& e) {
        return c.OAuthStatus(call, r, qualify(s, e));
      },
      VANTREL_ARGS(Request, Environment));
  bind(
      "StartOAuth", Form::WithQualifiedSpace,
      [qualify](const CallContext& call, Client& c, Q s, const Request& r, const Environment& e,
                const Authentication& a, const std::string& input) {
        return c.StartOAuth(call, r, qualify(s, e), a, input);
      },
      VANTREL_ARGS(Request, Environment, Authentication, std::string));
  bind(
      "FinishOAuth", Form::WithSpace,
      [](const CallContext& call, Client& c, Q, const std::string& id) {
        return c.FinishOAuth(call, id);
      },
      VANTREL_ARGS(std::string));
  bind(
      "PasteOAuthRedirect", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& url) {
        return c.PasteOAuthRedirect(url);
      },
      VANTREL_ARGS(std::string));
  bind(
      "RefreshOAuth", Form::WithQualifiedSpace,
      [qualify](const CallContext& call, Client& c, Q s, const Request& r, const Environment& e,
                const Authentication& a) { return c.RefreshOAuth(call, r, qualify(s, e), a); },
      VANTREL_ARGS(Request, Environment, Authentication));
  bind(
      "ForgetOAuth", Form::WithQualifiedSpace,
      [qualify](const CallContext& call, Client& c, Q s, const Request& r, const Environment& e) {
        return c.ForgetOAuth(call, r, qualify(s, e));
      },
      VANTREL_ARGS(Request, Environment));
  bind(
      "KeepOAuthSecret", Form::WithQualifiedSpace,
      [qualify](const CallContext& call, Client& c, Q s, const Request& r, const Environment& e,
                const std::string& secret,
                bool forget) { return c.KeepOAuthSecret(call, r, qualify(s, e), secret, forget); },
      VANTREL_ARGS(Request, Environment, std::string, bool));
  bind(
      "CollectionOAuth", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& collection) {
        return c.CollectionOAuth(collection);
      },
      VANTREL_ARGS(std::string));
  bind(
      "SetCollectionOAuth", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& collection,
         const OAuthSettings& settings,
         bool forget) { return c.SetCollectionOAuth(collection, settings, forget); },
      VANTREL_ARGS(std::string, OAuthSettings, bool));
  bind(
      "Execute", Form::WithQualifiedSpace,
      [qualify](const CallContext& call, Client& c, Q s, const Request& r, const Environment& e,
                const Authentication& a) { return c.Execute(call, r, qualify(s, e), a); },
      VANTREL_ARGS(Request, Environment, Authentication));
  bind(
      "ExecuteWithVault", Form::WithQualifiedSpace,
      [qualify](const CallContext& call, Client& c, Q s, const Request& r, const Environment& e,
                const Authentication& a) { return c.ExecuteWithVault(call, r, qualify(s, e), a); },
      VANTREL_ARGS(Request, Environment, Authentication));
  bind(
      "ExecuteSession", Form::TakesSpace,
      [](const CallContext& call, Client& c, Q, const std::string& space, const Request& r,
         const Environment& e, const Authentication& a,
         bool vault) { return c.ExecuteSession(call, space, r, e, a, vault); },
      VANTREL_ARGS(std::string, Request, Environment, Authentication, bool));
  bind(
      "SessionCookies", Form::TakesSpace,
      [](const CallContext&, Client& c, Q, const std::string& space, const Request& r,
         const Environment& e, bool clear) { return c.SessionCookies(space, r, e, clear); },
      VANTREL_ARGS(std::string, Request, Environment, bool));
  bind(
      "TrustStatus", Form::TakesSpace,
      [](const CallContext&, Client& c, Q, const std::string& space, const Request& r,
         const Environment& e) { return c.TrustStatus(space, r, e); },
      VANTREL_ARGS(std::string, Request, Environment));
  bind(
      "Proxy", Form::TakesSpace,
      [](const CallContext&, Client& c, Q, const std::string& space) { return c.Proxy(space); },
      VANTREL_ARGS(std::string));
  bind(
      "SetProxy", Form::TakesSpace,
      [](const CallContext&, Client& c, Q, const std::string& space, const ProxySettings& settings,
         const std::string& password) { return c.SetProxy(space, settings, password); },
      VANTREL_ARGS(std::string, ProxySettings, std::string));
  bind(
      "ClientCertificateStatus", Form::TakesSpace,
      [](const CallContext&, Client& c, Q, const std::string& space, const Request& r,
         const Environment& e) { return c.ClientCertificateStatus(space, r, e); },
      VANTREL_ARGS(std::string, Request, Environment));
  bind(
      "ParseCurl", Form::PlainOnly,
      [](const CallContext&, Client& c, Q, const std::string& command) {
        return c.ParseCurl(command);
      },
      VANTREL_ARGS(std::string));
  bind(
      "ParseCurlAuthentication", Form::PlainOnly,
      [](const CallContext&, Client& c, Q, const std::string& command) {
        return c.ParseCurlAuthentication(command);
      },
      VANTREL_ARGS(std::string));
  bind(
      "ExportCurl", Form::PlainOnly,
      [](const CallContext&, Client& c, Q, const Request& r, const Authentication& a) {
        return Expected<std::string>(c.ExportCurl(r, a));
      },
      VANTREL_ARGS(Request, Authentication));
  bind(
      "PreviewImport", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& text, const std::string& prefix,
         const std::string& source) { return c.PreviewImport(text, prefix, source); },
      VANTREL_ARGS(std::string, std::string, std::string));
  bind(
      "PreviewHTTPie", Form::PlainOnly,
      [](const CallContext&, Client& c, Q, const std::string& text, const std::string& prefix) {
        return c.PreviewHTTPie(text, prefix);
      },
      VANTREL_ARGS(std::string, std::string));
  bind(
      "ExportSelection", Form::TakesSpace,
      [](const CallContext& call, Client& c, Q, const std::string& space, const Texts& ids,
         const Texts& names, bool asText, bool httpie, const std::string& defaults) {
        return c.ExportSelection(call, space, ids, names, asText, httpie, defaults);
      },
      VANTREL_ARGS(std::string, Texts, Texts, bool, bool, std::string));
  bind(
      "ReleaseResponse", Form::PlainOnly,
      [](const CallContext&, Client& c, Q, const std::string& id) -> Expected<void> {
        c.ReleaseResponse(id);
        return {};
      },
      VANTREL_ARGS(std::string));
  using Int = std::int64_t;
  bind(
      "PrepareBody", Form::WithSpace,
      [](const CallContext& call, Client& c, Q, const std::string& id, bool pretty) {
        return c.PrepareBody(call, id, pretty);
      },
      VANTREL_ARGS(std::string, bool));
  bind(
      "BodyRows", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& id, bool pretty, Int first,
         Int count) { return c.BodyRowsOf(id, pretty, first, count); },
      VANTREL_ARGS(std::string, bool, Int, Int));
  bind(
      "BodyLineRow", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& id, bool pretty, Int line) {
        return c.BodyLineRow(id, pretty, line);
      },
      VANTREL_ARGS(std::string, bool, Int));
  bind(
      "SearchBody", Form::WithSpace,
      [](const CallContext& call, Client& c, Q, const std::string& id, bool pretty,
         const std::string& query, bool regex, bool caseSensitive, Int from, Int limit) {
        return c.SearchBody(call, id, pretty, {query, regex, caseSensitive}, from, limit);
      },
      VANTREL_ARGS(std::string, bool, std::string, bool, bool, Int, Int));
  bind(
      "FilterBody", Form::WithSpace,
      [](const CallContext& call, Client& c, Q, const std::string& id,
         const std::string& expression) { return c.FilterBody(call, id, expression); },
      VANTREL_ARGS(std::string, std::string));
  bind(
      "LiveEvents", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& id, Int from) {
        return Expected<EventPage>(c.LiveEvents(id, from));
      },
      VANTREL_ARGS(std::string, Int));
  bind(
      "StopStream", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& id) {
        return Expected<bool>(c.StopStream(id));
      },
      VANTREL_ARGS(std::string));
  bind(
      "LiveMessages", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& id, Int from) {
        return Expected<SocketPage>(c.LiveMessages(id, from));
      },
      VANTREL_ARGS(std::string, Int));
  bind(
      "SendMessage", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& id, const std::string& kind,
         const std::string& text) { return c.SendMessage(id, kind, text); },
      VANTREL_ARGS(std::string, std::string, std::string));
  bind(
      "SendFile", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& id, const std::string& attachment) {
        return c.SendFile(id, attachment);
      },
      VANTREL_ARGS(std::string, std::string));
  bind(
      "CloseSocket", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& id, Int code,
         const std::string& reason) { return c.CloseSocket(id, code, reason); },
      VANTREL_ARGS(std::string, Int, std::string));
  bind(
      "StreamEvents", Form::WithSpace,
      [](const CallContext& call, Client& c, Q, const std::string& id, const std::string& filter,
         Int from, Int count) { return c.StreamEvents(call, id, filter, from, count); },
      VANTREL_ARGS(std::string, std::string, Int, Int));
  bind(
      "ReadResponse", Form::WithSpace,
      [](const CallContext&, Client& c, Q, const std::string& id, Int offset, Int length) {
        return c.ReadResponse(id, offset, length);
      },
      VANTREL_ARGS(std::string, Int, Int));
  bind(
      "ChooseFile", Form::WithSpace,
      [](const CallContext&, Client& c, Q) { return c.ChooseFile(); }, VANTREL_ARGS());
  bind(
      "Backup", Form::WithSpace,
      [](const CallContext& call, Client& c, Q) { return c.Backup(call); }, VANTREL_ARGS());
  bind(
      "Download", Form::WithSpace,
      [](const CallContext& call, Client& c, Q, const std::string& id) {
        return c.Download(call, id);
      },
      VANTREL_ARGS(std::string));
  bind(
      "SetTrust", Form::TakesSpace,
      [](const CallContext&, Client& c, Q, const std::string& space, const Request& r,
         const Environment& e, bool forget) { return c.SetTrust(space, r, e, forget); },
      VANTREL_ARGS(std::string, Request, Environment, bool));
  bind(
      "SetClientCertificate", Form::TakesSpace,
      [](const CallContext&, Client& c, Q, const std::string& space, const Request& r,
         const Environment& e, const std::string& passphrase,
         bool forget) { return c.SetClientCertificate(space, r, e, passphrase, forget); },
      VANTREL_ARGS(std::string, Request, Environment, std::string, bool));
  bind(
      "OpenWindow", Form::TakesSpace,
      [](const CallContext&, Client& c, Q, const std::string& space) {
        return c.OpenWindow(space);
      },
      VANTREL_ARGS(std::string));
#undef VANTREL_ARGS
  // A Space form that names no space is ignored here, as a release is.
  methods_["SpaceReleaseResponse"] = [this](const CallContext&, std::string_view method,
                                            Arguments arguments) -> Expected<std::string> {
    std::tuple<std::string, std::string> values;
    TRY(readArguments(method, arguments, values));
    if (auto target = personal_.space(std::get<0>(values)))
      (*target)->ReleaseResponse(std::get<1>(values));
    return std::string("null");
  };
  signatures_["ReleaseResponse"].form = "space";
}

// Answers 400 without running a method when the body is not JSON or its head cannot be read, as
// with a number for the id. A method that runs and fails is a 200 with the error in the answer.
Bridge::Reply Bridge::handleCall(std::string_view body) {
  // The on-demand reader sees only what it reads; the whole body must be JSON.
  if (!isValidJson(body)) return {400, ""};
  // One parse of the body: the call's head first, then its arguments read
  // where they lie, so that a large argument is neither copied nor parsed
  // again. A reader of its own, freed with the call.
  JsonReader reader;
  CallHead head;
  // Stays empty until run has answered, and so tells whether the method ran. The result of
  // parseTwice is not needed for that; an answer already there is sent even if reading fails
  // afterwards.
  std::optional<std::string> answer;
  (void)reader.parseTwice(
      body, [&](JsonValue root) { return readCallHead(root, head); },
      [&](JsonValue root) {
        // If args occurs twice, the head marks the later one and only the value at that place is
        // used, so the method runs once. With args ["kept"] followed by args ["a","b"], Delete
        // refuses the two arguments and kept stays.
        return withArguments(root, head, [&](Arguments arguments) -> Expected<void> {
          answer = run(head, arguments);
          return {};
        });
      });
  if (!answer) return {400, ""};
  // Measured before the next line moves the text out of answer. Either side is enough: a long body
  // with a short answer counts as large too.
  bool large = body.size() > JsonReader::kKeptBytes || answer->size() > JsonReader::kKeptBytes;
  return {200, std::move(*answer), large};
}

std::string Bridge::run(const CallHead& head, Arguments arguments) {
  return guarded(head.Method, [&] {
    auto context = std::make_shared<CallContext>();
    context->setName(head.ID);
    // Every call is tracked, with an ID or without, so that stopping
    // reaches them all; once stopping, calls start cancelled.
    std::uint64_t sequence = ++calls_;
    running_.store(sequence, context);
    if (stopping_) context->cancel();
    if (!head.ID.empty()) pending_.store(head.ID, context);
    std::string value = dispatch(*context, head.Method, arguments);
    if (!head.ID.empty()) pending_.erase(head.ID);
    running_.erase(sequence);
    return value;
  });
}

// Reads the same record as a call, but uses only its ID; a body that cannot be read so gives 400.
Bridge::Reply Bridge::handleCancel(std::string_view body) {
  CallHead head;
  JsonReader reader;
  if (!reader.parse(body, [&](JsonValue root) { return readCallHead(root, head); }))
    return {400, ""};
  // An ID that is not in the map, because its call has ended or is not recorded yet, is passed
  // over and still answered with 204.
  if (auto pending = pending_.load(head.ID)) (*pending)->cancel();
  return {204, ""};
}

void Bridge::cancelAll() {
  // Set before the walk, which the order in run relies on, and not set back: the bridge cannot be
  // started again.
  stopping_ = true;
  running_.forEach(
      [](std::uint64_t, const std::shared_ptr<CallContext>& running) { running->cancel(); });
}

// Runs a method on the caller's own context. That context is not recorded, so neither handleCancel
// nor cancelAll reaches it.
std::string Bridge::call(const CallContext& context, std::string_view method,
                         std::string_view arguments) {
  // An unknown name is reported ahead of any fault in the arguments. Passing none is enough, as
  // dispatch fails at the lookup before using them.
  if (!methods_.contains(method)) return dispatch(context, method, std::nullopt);
  // Validated first: a method runs only on arguments that are whole.
  if (auto valid = validateJson(arguments); !valid) return answerError(valid.error().message());
  JsonReader reader;
  std::string answer;
  auto parsed = reader.parse(arguments, [&](JsonValue root) -> Expected<void> {
    answer = dispatch(context, method, root);
    return {};
  });
  // A failure of the method itself is already text in answer; parsed reports only on reading the
  // arguments.
  return parsed ? answer : answerError(parsed.error().message());
}

// Looks the name up without a lock, which works because methods_ is filled in the constructor and
// not changed afterwards. Adding a handler while calls run would break this.
std::string Bridge::dispatch(const CallContext& context, std::string_view method,
                             Arguments arguments) {
  auto found = methods_.find(method);
  if (found == methods_.end()) return answerError("Unknown method " + std::string(method));
  return guarded(method, [&] {
    auto result = found->second(context, method, arguments);
    return result ? answerValue(std::move(*result)) : answerError(result.error().message());
  });
}

}  // namespace vantrel
