#include "shell/command_line.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "core/file_descriptor.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/patterns.hpp"
#include "core/record_schema.hpp"
#include "core/text.hpp"
#include "execute/checks.hpp"
#include "execute/download.hpp"
#include "execute/event_stream.hpp"
#include "interchange/codegen.hpp"
#include "interchange/readers.hpp"
#include "shell/command_help.hpp"

namespace vantrel {
namespace {

// ---- Arguments ----

struct Arguments {
  std::vector<std::string> positional;
  // Keyed by the option's name in the command table, with an empty string for a flag. A multimap
  // keeps repeated options such as --var in the order they were typed, and std::less<> lets a
  // string_view be looked up without building a std::string.
  std::multimap<std::string, std::string, std::less<>> options;

  bool has(std::string_view name) const { return options.contains(name); }
  // Fits options that occur once: with several equal keys, find does not say which one it returns.
  // Nullopt means the option is absent, while a flag that was given yields an empty string.
  std::optional<std::string> value(std::string_view name) const {
    auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
  }
  std::vector<std::string> values(std::string_view name) const {
    std::vector<std::string> all;
    auto [from, to] = options.equal_range(name);
    for (auto it = from; it != to; ++it) all.push_back(it->second);
    return all;
  }
};

std::unexpected<Error> usage(const CommandHelp& command, std::string message) {
  return fail(message + ". See vantrel " + std::string(command.name) + " --help");
}

// "a, b or c".
std::string choiceList(const std::vector<std::string_view>& choices) {
  std::string list;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    // The last separator is "or", the others are commas: four choices give "curl, httpie, python
    // or javascript", two give "none or keychain", and a single one stands alone.
    list += i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ";
    list += choices[i];
  }
  return list;
}

// from_chars has to consume the whole text, so "30" passes while "30s", "+30" and an empty text
// fail. readSending relies on this check when it hands the same text to std::stoll, which throws
// on bad input.
bool isSeconds(std::string_view text) {
  std::int64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  return error == std::errc() && end == text.data() + text.size() && seconds >= 1 &&
         seconds <= 3600;
}

Expected<void> checkValue(const CommandHelp& command, const OptionHelp& option,
                          std::string_view value) {
  switch (option.check) {
    case ValueCheck::Any:
      break;
    case ValueCheck::Choice:
      if (std::ranges::find(option.choices, value) == option.choices.end()) {
        return usage(command,
                     "Choose " + std::string(option.name) + " " + choiceList(option.choices));
      }
      break;
    case ValueCheck::Assignment:
      // The value may be a secret: it is never repeated.
      if (!RE2::FullMatch(value.substr(0, value.find('=')), patterns().variableName) ||
          value.find('=') == std::string_view::npos) {
        return usage(command, "Write --var as NAME=VALUE with a variable name such as base_url");
      }
      break;
    case ValueCheck::Seconds:
      if (!isSeconds(value)) return usage(command, "Choose a timeout from 1 to 3600 seconds");
      break;
    case ValueCheck::Count:
      if (value.empty() || value.size() > 6 ||
          !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
        return usage(command, "Write " + std::string(option.name) + " as a whole number");
      }
      break;
  }
  return {};
}

// Options as the command's table names them: "--name VALUE", "--name=VALUE",
// a flag alone; "--" ends the options.
Expected<Arguments> parseArguments(const CommandHelp& command,
                                   std::span<const std::string_view> args) {
  Arguments parsed;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg.substr(0, arg.find('='));
    const OptionHelp* option = findOption(command, name);
    if (option == nullptr) return usage(command, "Unknown option " + std::string(name));
    std::optional<std::string> value;
    if (name.size() < arg.size()) {
      if (option->value.empty()) return usage(command, std::string(name) + " takes no value");
      value = std::string(arg.substr(name.size() + 1));
    } else if (!option->value.empty()) {
      if (i + 1 == args.size()) {
        return usage(command, "Give " + std::string(name) + " a value");
      }
      value = std::string(args[++i]);
    }
    if (value) TRY(checkValue(command, *option, *value));
    std::string key(option->name);
    if (!option->repeatable && parsed.has(key)) {
      return usage(command, "Give " + key + " only once");
    }
    parsed.options.emplace(std::move(key), value.value_or(""));
  }
  for (const OptionHelp& option : command.options) {
    if (option.required && !parsed.has(option.name)) {
      return usage(command, "Give " + optionLabel(option));
    }
  }
  std::size_t operands = command.operand.empty() ? 0 : 1;
  if (parsed.positional.size() > operands + command.moreOperands) {
    if (operands == 0) return usage(command, "This command takes no operand");
    return usage(command, "Give only one " + std::string(command.operandNoun));
  }
  if (parsed.positional.size() < operands) {
    return usage(command, "Name the " + std::string(command.operandNoun));
  }
  if (operands == 1 && !command.operandChoices.empty() &&
      std::ranges::find(command.operandChoices, parsed.positional[0]) ==
          command.operandChoices.end()) {
    return usage(command, "Choose " + choiceList(command.operandChoices));
  }
  return parsed;
}

// ---- Output ----

// Why the first write to the output failed, kept for the report at the end.
int outputError = 0;

void print(std::FILE* out, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() && outputError == 0) {
    outputError = errno;
  }
}

void printLine(std::FILE* out, std::string_view text) {
  print(out, text);
  print(out, "\n");
}

std::string counted(std::size_t count, std::string_view thing) {
  return std::to_string(count) + " " + std::string(thing) + (count == 1 ? "" : "s");
}

std::string quotedName(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Hides the values of sensitive --var variables in what the program itself
// writes; only the response, which the user asked for, is left as it came.
class Masks {
 public:
  void add(std::string_view name, std::string_view value) {
    if (!value.empty() && isSensitiveName(name)) {
      values_.emplace_back(value);
    }
  }
  std::string apply(std::string text) const {
    for (const std::string& value : values_) {
      for (std::size_t at = text.find(value); at != std::string::npos;
           at = text.find(value, at + kRedacted.size())) {
        text.replace(at, value.size(), kRedacted);
      }
    }
    return text;
  }

 private:
  std::vector<std::string> values_;
};

// ---- The library ----

class Library {
 public:
  // Keeps a reference to the opener, which must outlive the Library. Opening itself waits for the
  // first call of personal.
  explicit Library(const OpenLibrary& open) : open_(open) {}
  ~Library() {
    if (personal_) shutdown(*personal_);
  }

  // The personal Client, opened on first use.
  Expected<Client*> personal() {
    // A failed open leaves personal_ empty and passes the error on. The Library keeps ownership,
    // so the returned pointer must not be used after the Library is destroyed.
    if (!personal_) personal_ = TRY(open_());
    return personal_.get();
  }

  // The space that --space names (by its name, any letter case, or the
  // path of a folder it is kept in, opened as a space the first time),
  // else the personal one.
  Expected<void> chooseSpace(const Arguments& args) {
    Client* client = TRY(personal());
    std::optional<std::string> name = args.value("--space");
    if (!name || equalsIgnoringAsciiCase(*name, "Personal")) {
      spaceName_ = "Personal";
      return {};
    }
    if (name->find('/') != std::string::npos || *name == "." || *name == "..") {
      spaceID_ = TRY(openFolder(*name, std::nullopt));
      spaceName_ = TRY(client->Spaces())[spaceID_];
      return {};
    }
    auto spaces = TRY(client->Spaces());
    for (const auto& [id, spaceName] : spaces) {
      if (!id.empty() && equalsIgnoringAsciiCase(spaceName, *name)) {
        spaceID_ = id;
        spaceName_ = spaceName;
        return {};
      }
    }
    return fail("No space named " + quotedName(*name) + ". See vantrel list --spaces");
  }
  // The space kept in `folder`, opened as a new space the first time.
  Expected<std::string> openFolder(const std::filesystem::path& folder,
                                   std::optional<std::string> name) {
    return TRY(personal())->openFolderSpace(folder, std::move(name));
  }
  const std::string& spaceID() const { return spaceID_; }
  const std::string& spaceName() const { return spaceName_; }
  // The files of the chosen folder space that did not read.
  Expected<std::vector<BrokenFile>> problems() {
    if (!personal_) return std::vector<BrokenFile>{};
    return TRY(store())->folderProblems();
  }
  // The chosen space's Client.
  Expected<Client*> store() {
    Client* client = TRY(personal());
    return client->space(spaceID_);
  }

  // The saved request of that full name, if there is one.
  Expected<std::optional<Request>> find(std::string_view name) {
    Client* client = TRY(store());
    return client->savedRequest(name);
  }
  Expected<Request> request(std::string_view name) {
    std::optional<Request> found = TRY(find(name));
    if (!found) return fail(notSaved(name));
    return std::move(*found);
  }
  static std::string notSaved(std::string_view name) {
    return "No saved request named " + quotedName(name) + ". See vantrel list";
  }

 private:
  const OpenLibrary& open_;
  std::unique_ptr<Client> personal_;
  std::string spaceID_;
  std::string spaceName_ = "Personal";
};

// ---- Sending ----

struct Sending {
  Environment environment;
  Authentication authentication{.Mode = "none"};
  std::optional<std::int64_t> timeout;
  bool cookies = false;
  int retries = 0;
  std::chrono::milliseconds retryInterval{1000};
  Masks masks;
};

// A line of `fd` without its line end, reading until `done`; nothing when
// the input ends first.
std::optional<std::string> readLine(int fd, const std::atomic<bool>& done) {
  std::string line;
  char byte = 0;
  while (!done) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (byte == '\n') break;
    line += byte;
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

// --env, --var, --auth, --timeout and --cookies, checked before anything is sent.
Expected<Sending> readSending(const Arguments& args, Library& library, const Terminal& terminal) {
  Sending sending;
  if (auto name = args.value("--env")) {
    Client* store = TRY(library.store());
    auto environments = TRY(store->Environments());
    auto found = std::ranges::find(environments, *name, &Environment::Name);
    if (found == environments.end()) {
      return fail("No environment named " + quotedName(*name) +
                  ". See vantrel list --environments");
    }
    sending.environment = std::move(*found);
  }
  for (const std::string& assignment : args.values("--var")) {
    std::size_t equals = assignment.find('=');
    std::string name = assignment.substr(0, equals);
    std::string value = assignment.substr(equals + 1);
    sending.masks.add(name, value);
    if (!sending.environment.Values) sending.environment.Values.emplace();
    (*sending.environment.Values)[name] = std::move(value);
  }
  // Left empty: each request signs in when it has OAuth 2.0 settings of its own or its
  // collection's.
  sending.authentication.Mode = args.value("--auth").value_or("");
  if (args.has("--client-secret-stdin")) {
    std::atomic<bool> done = false;
    sending.authentication.Secret = readLine(terminal.in, done).value_or("");
    if (sending.authentication.Secret.empty()) {
      return fail("Give the client secret on the first line of standard input");
    }
  }
  if (auto timeout = args.value("--timeout")) sending.timeout = std::stoll(*timeout);
  sending.cookies = args.has("--cookies");
  if (auto retries = args.value("--retry")) sending.retries = std::stoi(*retries);
  if (auto interval = args.value("--retry-interval")) {
    sending.retryInterval = std::chrono::milliseconds(std::stoll(*interval));
  }
  return sending;
}

// Sends as the window does: the same pipeline, keychain variables filled,
// session cookies only when asked for.
Expected<Result> sendOnce(Library& library, const CallContext& call, const Request& request,
                          const Sending& sending, const Watchers& watch) {
  Client* personal = TRY(library.personal());
  Authentication authentication = sending.authentication;
  if (authentication.Mode.empty()) {
    authentication.Mode = TRY(TRY(library.store())->signsIn(request)) ? "oauth2" : "none";
  }
  if (sending.cookies) {
    return personal->ExecuteSession(call, library.spaceID(), request, sending.environment,
                                    authentication, true, watch);
  }
  Client* store = TRY(library.store());
  return store->ExecuteWithVault(call, request,
                                 qualifiedEnvironment(library.spaceID(), sending.environment),
                                 authentication, watch);
}

// With --retry, sends again while no answer came or a check failed.
Expected<Result> sendRequest(Library& library, const CallContext& call, Request request,
                             const Sending& sending, const Watchers& watch = {}) {
  if (sending.timeout) request.TimeoutSeconds = *sending.timeout;
  for (int tries = 0;; ++tries) {
    auto result = sendOnce(library, call, request, sending, watch);
    if (tries >= sending.retries || (result && checksPassed(*result))) return result;
    if (result) TRY(library.store())->ReleaseResponse(result->DownloadID);
    std::this_thread::sleep_for(sending.retryInterval);
  }
}

// "status equals 200: actual 404", or why the check could not be made.
std::string checkLine(const CheckOutcome& check) {
  std::string line = check.Source;
  if (!check.Argument.empty()) line += " " + check.Argument;
  line += " " + check.Predicate;
  if (!check.Expected.empty()) line += " " + check.Expected;
  if (!check.Message.empty()) return line + ": " + check.Message;
  return line + ": actual " + (check.Actual.empty() ? "nothing" : check.Actual);
}

std::vector<std::string> failedChecks(const Result& result, const Masks& masks) {
  std::vector<std::string> lines;
  for (const CheckOutcome& check : result.Checks.value_or(std::vector<CheckOutcome>{})) {
    if (!check.Passed) lines.push_back(masks.apply(checkLine(check)));
  }
  return lines;
}

// Reads the leading number of a status text, so "404 Not Found" gives 404. from_chars leaves code
// untouched when no number leads, and such a text gives 0.
int statusCode(const Result& result) {
  int code = 0;
  std::from_chars(result.Status.data(), result.Status.data() + result.Status.size(), code);
  return code;
}

// The whole body of an answer: from its held copy, to a file or a stream.
Expected<void> writeBody(Client& store, const Result& result, const CallContext& call,
                         const std::optional<std::string>& file, std::FILE* out) {
  // The held copy is looked up by its DownloadID, so callers must call releaseResponse after this
  // and not before.
  std::shared_ptr<HeldResponse> held = TRY(store.heldResponse(result.DownloadID));
  if (file) return save(*held, call, *file);
  // The buffer holds at most 1 MiB: a body of 3,000,000 bytes goes out as 1,048,576, 1,048,576 and
  // 902,848 bytes. An empty body gives an empty buffer, but then the loop does not run at all.
  std::string buffer(static_cast<std::size_t>(std::min<std::int64_t>(held->size(), 1 << 20)), '\0');
  for (std::int64_t offset = 0; offset < held->size();) {
    auto got = static_cast<std::size_t>(
        std::min<std::int64_t>(held->size() - offset, static_cast<std::int64_t>(buffer.size())));
    TRY(held->readExactly(offset, std::span(buffer).first(got)));
    if (std::fwrite(buffer.data(), 1, got, out) != got) {
      return fail("Cannot write the response to standard output");
    }
    offset += static_cast<std::int64_t>(got);
  }
  return {};
}

// What `send` writes of an event stream while it arrives.
struct EventStream {
  bool json = false;
  bool headers = false;
  std::FILE* out = nullptr;
  bool decided = false;
  bool active = false;
  EventStreamParser parser;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

  void take(long status, const std::vector<HttpHeader>& received, std::string_view bytes,
            bool failing) {
    if (!decided) {
      decided = true;
      active = answersEventStream(received) && !(failing && status >= 400);
      if (active && headers && !json) {
        std::string head = std::to_string(status) + "\r\n";
        for (const HttpHeader& header : received)
          head += header.name + ": " + header.value + "\r\n";
        print(out, head + "\r\n");
      }
    }
    if (!active) return;
    parser.feed(bytes, [&](const ServerEvent& event, std::string_view raw) {
      if (json) {
        ServerEvent timed = event;
        timed.Millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
        printLine(out, toJson(timed));
      } else {
        print(out, raw);
      }
      std::fflush(out);
    });
  }
};

// What `send` does with a WebSocket: once it is open, the request's drafts
// and then each line of standard input go out, and once it has ended the
// socket closes when a second passes without a message; each message received is written as it
// comes (binary in Base64, every message both ways as a JSON object with --json).
class SocketConsole {
  using Clock = std::chrono::steady_clock;

 public:
  SocketConsole(const Request& request, bool json, const Terminal& terminal)
      : drafts_(request.Messages.value_or(std::vector<MessageDraft>{})),
        json_(json),
        terminal_(terminal) {}
  SocketConsole(const SocketConsole&) = delete;
  SocketConsole& operator=(const SocketConsole&) = delete;
  ~SocketConsole() { stop(); }

  // Ends the reader: the socket has closed, or none opened.
  void stop() {
    done_ = true;
    if (reader_.joinable()) reader_.join();
  }

  Watchers watchers() {
    return {{}, &control_, [this](const SocketMessage& message, std::string_view payload) {
              write(message, payload);
            }};
  }

 private:
  // A retry opens the socket again: the last reader has ended with it.
  void start() {
    if (reader_.joinable()) reader_.join();
    reader_ = std::thread([this] { feed(); });
  }

  void write(const SocketMessage& message, std::string_view payload) {
    last_ = Clock::now();
    bool binary = message.Kind == "binary";
    if (json_) {
      SocketMessage whole = message;
      whole.Text = binary ? base64Encode(payload)
                          : std::string(whole.Kind == "text" ? payload : message.Text);
      whole.Cut = false;
      printLine(terminal_.out, toJson(whole));
    } else if (message.Direction == "received" && (binary || message.Kind == "text")) {
      printLine(terminal_.out, binary ? base64Encode(payload) : std::string(payload));
    } else if (message.Kind == "error") {
      printLine(terminal_.err, "vantrel: " + message.Text);
    }
    std::fflush(terminal_.out);
  }

  // Once the socket is open: sends until standard input ends.
  void feed() {
    for (const MessageDraft& draft : drafts_) (void)control_.send(draftMessage(draft));
    std::string pending;
    char buffer[65536];
    while (!done_ && control_.open()) {
      pollfd ready{terminal_.in, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      ssize_t got = ::read(terminal_.in, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(got));
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, end);
        if (line.ends_with('\r')) line.pop_back();
        pending.erase(0, end + 1);
        if (auto sent = control_.send({Outgoing::Kind::Text, std::move(line)}); !sent) {
          printLine(terminal_.err, "vantrel: " + sent.error().message());
        }
      }
    }
    if (!pending.empty()) (void)control_.send({Outgoing::Kind::Text, pending});
    // Answers to the last lines still come: the socket closes once quiet.
    while (!done_ && control_.open() && Clock::now() - last_.load() < std::chrono::seconds(1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    (void)control_.send({Outgoing::Kind::Close});
  }

  std::vector<MessageDraft> drafts_;
  bool json_;
  const Terminal& terminal_;
  SocketControl control_{[this] { start(); }};
  std::atomic<bool> done_ = false;
  std::atomic<Clock::time_point> last_ = Clock::now();
  std::thread reader_;
};

Expected<int> sendCommand(const Arguments& args, Library& library, Terminal& terminal) {
  TRY(library.chooseSpace(args));
  const std::string& target = args.positional[0];
  Sending sending = TRY(readSending(args, library, terminal));
  // A saved name first; what no request is named, when it is a URL, is sent as a GET.
  Request request = TRY(library.find(target)).value_or(Request{});
  if (request.Name.empty()) {
    if (target.find("://") == std::string::npos) return fail(Library::notSaved(target));
    request.Method = "GET";
    request.URL = target;
  }

  CallContext call;
  // An event stream is written event by event as it comes (a JSON object
  // each with --json), unless it goes to a file or may be sent again.
  EventStream stream{.json = args.has("--json"), .headers = args.has("-i"), .out = terminal.out};
  // Whether the URL opens a WebSocket is known once it is prepared: the
  // console reads standard input only once one is open.
  SocketConsole console(request, args.has("--json"), terminal);
  Watchers watch = console.watchers();
  if (!args.value("-o") && sending.retries == 0) {
    watch.onBody = [&](long status, const std::vector<HttpHeader>& headers,
                       std::string_view bytes) {
      stream.take(status, headers, bytes, args.has("--fail"));
      return true;
    };
  }
  auto sent = sendRequest(library, call, std::move(request), sending, watch);
  console.stop();
  if (!sent) return fail(sending.masks.apply(sent.error().message()));
  Result& result = *sent;
  Client* store = TRY(library.store());
  if (result.Socket) {
    store->ReleaseResponse(result.DownloadID);
    std::vector<std::string> failed = failedChecks(result, sending.masks);
    for (const std::string& line : failed)
      printLine(terminal.err, "vantrel: Check failed: " + line);
    if (!result.Socket->Error.empty()) return fail(sending.masks.apply(result.Socket->Error));
    return args.has("--fail") && !failed.empty() ? kExitHttpError : kExitOk;
  }
  std::vector<std::string> failed = failedChecks(result, sending.masks);
  for (const std::string& line : failed) printLine(terminal.err, "vantrel: Check failed: " + line);
  int code = statusCode(result);
  if (args.has("--fail") && (code >= 400 || !failed.empty())) {
    if (code >= 400) printLine(terminal.err, "vantrel: The server answered " + result.Status);
    store->ReleaseResponse(result.DownloadID);
    return kExitHttpError;
  }
  std::optional<std::string> file = args.value("-o");
  if (stream.active) {
    // Written as it came.
  } else if (args.has("--json")) {
    // The body is what was asked for; the journey and the timing text name URLs.
    if (result.Journey) {
      for (std::string& step : *result.Journey) step = sending.masks.apply(std::move(step));
    }
    result.Stats = sending.masks.apply(std::move(result.Stats));
    printLine(terminal.out, toJson(result));
    if (file) TRY(writeBody(*store, result, call, file, terminal.out));
  } else {
    if (args.has("-i")) print(terminal.out, result.Status + "\r\n" + result.Headers + "\r\n");
    TRY(writeBody(*store, result, call, file, terminal.out));
  }
  store->ReleaseResponse(result.DownloadID);
  return kExitOk;
}

// ---- Runs ----

struct Outcome {
  std::string name;
  std::string status;  // the status text, or the transport error
  std::int64_t millis = 0;
  bool answered = false;
  bool passed = false;
  bool prepared = true;  // false when the request could not be made ready to send
  int code = 0;          // the answer's status code
  std::vector<std::string> failedChecks;
};

std::string xmlEscaped(std::string_view text) {
  // XML 1.0 allows no other control characters, not even escaped.
  std::string kept;
  for (char c : text) {
    // The cast matters: where char is signed, the bytes of a non-ASCII UTF-8 letter are negative
    // and would be dropped as control characters.
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') kept += c;
  }
  std::string out;
  appendMarkupEscaped(out, kept);
  return out;
}

std::string seconds(std::int64_t millis) {
  char text[32];
  // 1234 milliseconds become "1.234". Even the largest int64 has just sixteen whole digits here,
  // which fit the buffer.
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(millis) / 1000.0);
  return text;
}

std::string junitReport(std::string_view folder, const std::vector<Outcome>& outcomes,
                        std::int64_t millis) {
  auto failures =
      std::ranges::count_if(outcomes, [](const Outcome& o) { return o.answered && !o.passed; });
  auto errors = std::ranges::count_if(outcomes, [](const Outcome& o) { return !o.answered; });
  std::string counts = " tests=\"" + std::to_string(outcomes.size()) + "\" failures=\"" +
                       std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                       "\" time=\"" + seconds(millis) + "\"";
  std::string name = xmlEscaped(folder);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vantrel run\"" +
                    counts + ">\n  <testsuite name=\"" + name + "\"" + counts + ">\n";
  for (const Outcome& outcome : outcomes) {
    xml += "    <testcase classname=\"" + name + "\" name=\"" + xmlEscaped(outcome.name) +
           "\" time=\"" + seconds(outcome.millis) + "\"";
    if (outcome.passed) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n";
    if (!outcome.answered || outcome.failedChecks.empty() || outcome.code >= 400) {
      std::string element = outcome.answered ? "failure" : "error";
      xml += "      <" + element + " message=\"" + xmlEscaped(outcome.status) + "\" type=\"" +
             (outcome.answered   ? "status"
              : outcome.prepared ? "transport"
                                 : "preparation") +
             "\"/>\n";
    }
    for (const std::string& check : outcome.failedChecks) {
      xml += "      <failure message=\"" + xmlEscaped(check) + "\" type=\"check\"/>\n";
    }
    xml += "    </testcase>\n";
  }
  return xml + "  </testsuite>\n</testsuites>\n";
}

Expected<int> runCommand(const Arguments& args, Library& library, Terminal& terminal) {
  TRY(library.chooseSpace(args));
  std::string folder(args.positional[0]);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  Sending sending = TRY(readSending(args, library, terminal));
  Client* store = TRY(library.store());
  std::vector<Request> requests = TRY(store->Library());
  std::erase_if(requests,
                [&](const Request& request) { return !request.Name.starts_with(folder + "/"); });
  if (requests.empty()) {
    return fail("No saved requests under " + quotedName(folder) + ". See vantrel list");
  }

  CallContext call;
  std::vector<Outcome> outcomes;
  auto started = std::chrono::steady_clock::now();
  for (Request& request : requests) {
    if (terminal.progress) {
      std::fprintf(terminal.err, "\r\033[K[%zu/%zu] %s", outcomes.size() + 1, requests.size(),
                   request.Name.c_str());
      std::fflush(terminal.err);
    }
    Outcome outcome{.name = request.Name.substr(folder.size() + 1)};
    auto sent = std::chrono::steady_clock::now();
    auto result = sendRequest(library, call, std::move(request), sending);
    outcome.millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - sent)
                         .count();
    if (result) {
      outcome.answered = true;
      outcome.status = result->Status;
      outcome.code = statusCode(*result);
      outcome.failedChecks = failedChecks(*result, sending.masks);
      outcome.passed = outcome.code < 400 && outcome.failedChecks.empty();
      store->ReleaseResponse(result->DownloadID);
    } else {
      outcome.status = sending.masks.apply(result.error().message());
      outcome.prepared = !result.error().wraps(ErrorKind::Preparation);
    }
    if (terminal.progress) print(terminal.err, "\r\033[K");
    std::string verdict = outcome.passed ? "PASS " : outcome.answered ? "FAIL " : "ERROR";
    printLine(terminal.out, verdict + "  " + outcome.name + "  " + outcome.status + "  " +
                                std::to_string(outcome.millis) + " ms");
    for (const std::string& check : outcome.failedChecks) {
      printLine(terminal.out, "       check failed: " + check);
    }
    std::fflush(terminal.out);
    outcomes.push_back(std::move(outcome));
  }
  std::int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
  auto passed = std::ranges::count_if(outcomes, &Outcome::passed);
  auto errors = std::ranges::count_if(outcomes, [](const Outcome& o) { return !o.answered; });
  auto failed = static_cast<std::int64_t>(outcomes.size()) - passed - errors;
  // The report first: a reader of the summary that stops early does not cost it.
  if (auto report = args.value("--junit")) {
    TRY(saveBytes(junitReport(folder, outcomes, millis), call, *report));
  }
  printLine(terminal.out, counted(outcomes.size(), "request") + ": " + std::to_string(passed) +
                              " passed, " + std::to_string(failed) + " failed, " +
                              counted(errors, "error") + " in " + std::to_string(millis) + " ms");
  if (errors > 0) return kExitFailure;
  return failed > 0 ? kExitHttpError : kExitOk;
}

// ---- Import, export, backup, list ----

// The most an import reads; the window's bridge takes a quarter of it.
constexpr std::size_t kMaxImportBytes = std::size_t{256} << 20;

Expected<std::string> readInput(const std::string& path) {
  std::string name = path == "-" ? "standard input" : path;
  FileDescriptor file(path == "-" ? ::dup(STDIN_FILENO)
                                  : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail("Cannot read " + name + ": " + std::strerror(errno));
  return readCapped(
      file.get(), "Cannot read " + name, kMaxImportBytes,
      "Cannot read " + name + ": it holds more than 256 MiB, the most an import takes");
}

// curl has no entry, and importCommand takes a failed lookup to mean curl. A new choice for --from
// needs an entry here, or its input would be read as a curl command.
const std::map<std::string_view, std::string_view> kImportSources{
    {"postman", "Postman"}, {"insomnia", "Insomnia"}, {"httpie", "HTTPie"},
    {"vantrel", "Vantrel"}, {"openapi", "OpenAPI"},   {"har", "HAR"}};

// A pasted curl command as a plan of one request, named by its host and path.
Expected<ImportPlan> curlPlan(TakenNames taken, std::string_view text, std::string_view prefix) {
  auto [request, authentication] = TRY(readCurl(text));
  std::string_view place = request.URL;
  if (std::size_t scheme = place.find("://"); scheme != std::string_view::npos) {
    place.remove_prefix(scheme + 3);
  }
  place = place.substr(0, place.find_first_of("?#"));
  while (place.ends_with('/')) place.remove_suffix(1);
  request.Name = label(prefix, "curl") + "/" + label(place, "Untitled");
  ImportPlan plan;
  plan.Requests.push_back(std::move(request));
  // Credentials live in the keychain or the tab, never in the library.
  if (authentication.Mode != "none") {
    plan.Warnings.push_back("The command's credentials are not imported; enter them under Auth");
  }
  uniquePlan(plan, std::move(taken));
  return plan;
}

Expected<int> importCommand(const Arguments& args, Library& library, Terminal& terminal) {
  auto source = kImportSources.find(args.value("--from").value_or(""));
  TRY(library.chooseSpace(args));
  std::string text = TRY(readInput(args.positional[0]));
  std::string prefix = args.value("--prefix").value_or("");
  Client* store = TRY(library.store());
  ImportPlan plan = source == kImportSources.end()
                        ? TRY(curlPlan(TRY(store->takenNames()), text, prefix))
                        : TRY(store->PreviewImport(text, prefix, source->second));
  std::string what = counted(plan.Requests.size(), "request") + " and " +
                     counted(plan.Environments.size(), "environment");
  bool dryRun = args.has("--dry-run");
  // Applied before a word is said of it: a reader that stops early (a
  // pipe into head) cannot leave the import half done.
  if (!dryRun) TRY(store->ImportHTTPie(plan));
  for (const std::string& warning : plan.Warnings) printLine(terminal.out, "warning: " + warning);
  if (dryRun) {
    printLine(terminal.out, "Would import " + what + " into " + library.spaceName() + ":");
    for (const Request& request : plan.Requests) printLine(terminal.out, "  " + request.Name);
    for (const Environment& environment : plan.Environments) {
      printLine(terminal.out, "  environment " + environment.Name);
    }
    return kExitOk;
  }
  printLine(terminal.out, "Imported " + what + " into " + library.spaceName());
  return kExitOk;
}

// "curl" is the export itself.
const std::map<std::string_view, std::optional<CodeLanguage>> kLanguages{
    {"curl", std::nullopt},
    {"httpie", CodeLanguage::HTTPie},
    {"python", CodeLanguage::Python},
    {"javascript", CodeLanguage::JavaScript}};

Expected<int> exportCommand(const Arguments& args, Library& library, Terminal& terminal) {
  // The parser has checked the value against the same names.
  auto language = kLanguages.at(args.value("--as").value_or("curl"));
  TRY(library.chooseSpace(args));
  Request request = TRY(library.request(args.positional[0]));
  printLine(terminal.out, TRY(exportCode(request, Authentication{.Mode = "none"}, language)));
  return kExitOk;
}

Expected<int> backupCommand(const Arguments& args, Library& library, Terminal& terminal) {
  TRY(library.chooseSpace(args));
  Client* store = TRY(library.store());
  std::string bytes = TRY(store->backupBytes());
  CallContext call;
  TRY(saveBytes(bytes, call, args.positional[0]));
  printLine(terminal.out,
            "Saved the library of " + library.spaceName() + " to " + args.positional[0]);
  return kExitOk;
}

Expected<int> listCommand(const Arguments& args, Library& library, Terminal& terminal) {
  if (args.has("--spaces") && args.has("--environments")) {
    return fail("Choose --spaces or --environments");
  }
  if (args.has("--spaces")) {
    Client* personal = TRY(library.personal());
    auto spaces = TRY(personal->Spaces());
    std::vector<std::string> names;
    for (const auto& [id, name] : spaces) names.push_back(name);
    std::ranges::sort(names, [](const std::string& a, const std::string& b) {
      return toLowerAscii(a) < toLowerAscii(b);
    });
    for (const std::string& name : names) printLine(terminal.out, name);
    return kExitOk;
  }
  TRY(library.chooseSpace(args));
  Client* store = TRY(library.store());
  if (args.has("--environments")) {
    for (const Environment& environment : TRY(store->Environments())) {
      printLine(terminal.out, environment.Name);
    }
    return kExitOk;
  }
  for (const Request& request : TRY(store->Library())) printLine(terminal.out, request.Name);
  return kExitOk;
}

// ---- Sign-in ----

Expected<int> authCommand(const Arguments& args, Library& library, Terminal& terminal) {
  TRY(library.chooseSpace(args));
  Client* store = TRY(library.store());
  std::optional<std::string> collection = args.value("--collection");
  if (collection.has_value() == (args.positional.size() > 1)) {
    return fail("Name a saved request or give --collection, not both");
  }
  Request request;
  if (collection) {
    // A name inside the collection finds the collection's settings.
    request.Name = *collection + "/";
  } else {
    request = TRY(library.request(args.positional[1]));
  }
  Sending sending = TRY(readSending(args, library, terminal));
  Environment environment = qualifiedEnvironment(library.spaceID(), sending.environment);
  CallContext call;
  if (args.positional[0] == "logout") {
    TRY(store->ForgetOAuth(call, request, environment));
    printLine(terminal.out, "Forgot the OAuth 2.0 tokens");
    return kExitOk;
  }
  std::atomic<bool> done = false;
  if (args.has("--client-secret-stdin")) {
    TRY(store->KeepOAuthSecret(call, request, environment, sending.authentication.Secret, false));
  }
  std::string input;
  if (args.has("--password-stdin")) input = readLine(terminal.in, done).value_or("");
  bool browse = !args.has("--no-browser");
  OAuthFlow flow = TRY(store->StartOAuth(call, request, environment, {}, input, browse));
  if (!flow.UserCode.empty()) {
    printLine(terminal.err,
              "To sign in, open " + flow.URL + " and enter the code " + flow.UserCode);
  } else if (!flow.URL.empty()) {
    printLine(terminal.err, browse ? "Signing in in the browser. If it did not open, visit:"
                                   : "To sign in, open this address, then paste the address "
                                     "the browser is sent back to:");
    printLine(terminal.err, flow.URL);
  }
  std::fflush(terminal.err);
  // Without the browser here, its final address may come back by hand.
  std::thread pasting;
  if (!browse && flow.UserCode.empty() && !flow.URL.empty()) {
    pasting = std::thread([&] {
      while (auto line = readLine(terminal.in, done)) {
        if (done) break;
        if (auto pasted = store->PasteOAuthRedirect(trimSpace(*line)); !pasted) {
          printLine(terminal.err, "vantrel: " + pasted.error().message());
        }
      }
    });
  }
  auto state = store->FinishOAuth(call, flow.ID);
  done = true;
  if (pasting.joinable()) pasting.join();
  printLine(terminal.out, TRY(std::move(state)).Status);
  return kExitOk;
}

// ---- Spaces kept in folders ----

Expected<int> spaceCommand(const Arguments& args, Library& library, Terminal& terminal) {
  Client* personal = TRY(library.personal());
  const std::string& action = args.positional[0];
  if (args.positional.size() < 2) {
    return fail(action == "open" ? "Name the folder to open" : "Name the space");
  }
  const std::string& operand = args.positional[1];
  auto said = [&](Client& space, const std::string& what) -> Expected<int> {
    std::size_t requests = TRY(space.Library()).size();
    std::size_t environments = TRY(space.Environments()).size();
    printLine(terminal.out, what + ": " + std::to_string(requests) + " requests, " +
                                std::to_string(environments) + " environments");
    return kExitOk;
  };
  if (action == "open") {
    std::string id = TRY(library.openFolder(operand, args.value("--name")));
    std::string name = TRY(personal->Spaces())[id];
    return said(*TRY(personal->space(id)),
                "Opened " + operand + " as the space " + quotedName(name));
  }
  std::optional<std::string> folder = args.value("--folder");
  if (!folder) return fail("Give --folder DIR, the folder to keep the space in");
  TRY(checkNewFolder(*folder));
  if (action == "new") {
    std::string id = TRY(personal->NameSpace("", operand));
    TRY(personal->keepSpaceInFolder(id, *folder, false));
    return said(*TRY(personal->space(id)),
                "Made the space " + quotedName(operand) + " in " + *folder);
  }
  // convert: the space's library written out, read back as a new space and
  // checked against the old one, which is kept.
  Arguments named;
  named.options.emplace("--space", operand);
  TRY(library.chooseSpace(named));
  Client* source = TRY(library.store());
  std::vector<Request> requests = TRY(source->Library());
  std::vector<Environment> environments = TRY(source->Environments());
  TRY(writeFolder(*folder, requests, environments));
  std::string name = args.value("--name").value_or(library.spaceName() + " (folder)");
  std::string id = TRY(personal->NameSpace("", name));
  TRY(personal->keepSpaceInFolder(id, *folder, true));
  Client* converted = TRY(personal->space(id));
  // Values kept off the files stay with this machine's index.
  for (const Environment& environment : environments) TRY(converted->SaveEnvironment(environment));
  // Collections' sign-in settings go with them.
  std::set<std::string, std::less<>> collections;
  for (const Request& request : requests) {
    if (std::size_t slash = request.Name.find('/'); slash != std::string::npos) {
      collections.insert(request.Name.substr(0, slash));
    }
  }
  for (const std::string& collection : collections) {
    if (auto settings = TRY(source->CollectionOAuth(collection))) {
      TRY(converted->SetCollectionOAuth(collection, *settings, false));
    }
  }
  if (TRY(converted->Library()) != requests || TRY(converted->Environments()) != environments) {
    return fail("The folder does not give back the library of " + quotedName(library.spaceName()) +
                "; the space " + quotedName(name) + " holds what it gives");
  }
  return said(*converted, "Converted " + quotedName(library.spaceName()) + " to " + *folder +
                              " as the space " + quotedName(name) + ", and kept it");
}

// Has the handlers' common signature but leaves the Library unused, so printing the completion
// opens no store.
Expected<int> completionCommand(const Arguments&, Library&, Terminal& terminal) {
  print(terminal.out, bashCompletion());
  return kExitOk;
}

using Run = Expected<int> (*)(const Arguments&, Library&, Terminal&);

const std::map<std::string_view, Run> kRuns{
    {"send", sendCommand},     {"run", runCommand},       {"import", importCommand},
    {"export", exportCommand}, {"backup", backupCommand}, {"list", listCommand},
    {"auth", authCommand},     {"space", spaceCommand},   {"completion", completionCommand}};

}  // namespace

int runCommandLine(std::span<const std::string_view> args, const OpenLibrary& open,
                   Terminal& terminal) {
  outputError = 0;
  std::string_view name = args.empty() ? "help" : args[0];
  if (name == "--version") {
    printLine(terminal.out, std::string("vantrel ") + VANTREL_VERSION);
    return kExitOk;
  }
  if (name == "help" || name == "--help" || name == "-h") {
    if (args.size() > 1 && args[1] == "--man") {
      print(terminal.out, manualPage());
      return kExitOk;
    }
    const CommandHelp* topic = args.size() > 1 ? findCommand(args[1]) : nullptr;
    print(terminal.out, topic ? commandHelp(*topic) : programHelp());
    return kExitOk;
  }
  const CommandHelp* command = findCommand(name);
  if (command == nullptr) {
    printLine(terminal.err,
              "vantrel: Unknown command " + quotedName(name) + ". See vantrel --help");
    return kExitUsage;
  }
  std::span<const std::string_view> rest = args.subspan(1);
  if (std::ranges::find(rest, std::string_view("--help")) != rest.end() ||
      std::ranges::find(rest, std::string_view("-h")) != rest.end()) {
    print(terminal.out, commandHelp(*command));
    return kExitOk;
  }
  auto parsed = parseArguments(*command, rest);
  if (!parsed) {
    printLine(terminal.err, "vantrel: " + parsed.error().message());
    return kExitUsage;
  }
  Expected<int> status = kExitOk;
  try {
    Library library(open);
    status = kRuns.at(command->name)(*parsed, library, terminal);
    // A request whose file does not read kept what it held: said, not fatal.
    if (auto problems = library.problems()) {
      for (const BrokenFile& file : *problems) {
        printLine(terminal.err, "vantrel: " + file.path + ": " + file.error);
      }
    }
  } catch (const std::exception& error) {
    // What a library throws ends the command with its reason, not an abort.
    status = fail(error.what());
  }
  // Output that did not arrive is a failure, whatever the command did.
  if (std::fflush(terminal.out) != 0 && outputError == 0) outputError = errno;
  if (std::ferror(terminal.out)) {
    std::string reason = outputError != 0 ? std::strerror(outputError) : "write failed";
    printLine(terminal.err, "vantrel: Cannot write to standard output: " + reason);
    return kExitFailure;
  }
  if (!status) {
    printLine(terminal.err, "vantrel: " + status.error().message());
    return kExitFailure;
  }
  return *status;
}

}  // namespace vantrel
