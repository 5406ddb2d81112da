#include "execute/websocket.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <optional>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHandshakeBytes = 100 * 1024;
constexpr const char* kTooLarge = "The message is larger than 16 MiB, the most one may take";
// How long a close waits for the server's, and how long a socket nobody
// types into stays open without a message.
constexpr auto kCloseWait = std::chrono::seconds(5);
constexpr auto kQuiet = std::chrono::seconds(1);

// The parts of `text` between `separator`s.
std::vector<std::string_view> parts(std::string_view text, char separator) {
  std::vector<std::string_view> found;
  while (true) {
    std::size_t at = text.find(separator);
    found.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return found;
    text.remove_prefix(at + 1);
  }
}

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Waits until the connection can be read or written, within the context.
Expected<void> await(curl_socket_t socket, short events, const CallContext& context) {
  while (true) {
    if (auto stop = context.error()) return fail(*stop);
    int wait = 200;
    if (auto deadline = context.deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      wait = static_cast<int>(std::clamp<long>(left.count() + 1, 1, 200));
    }
    pollfd ready{socket, events, 0};
    int got = ::poll(&ready, 1, wait);
    if (got > 0) return {};
    if (got < 0 && errno != EINTR) return fail("Cannot wait for the connection");
  }
}

Expected<void> sendAll(CURL* easy, curl_socket_t socket, std::string_view bytes,
                       const CallContext& context) {
  while (!bytes.empty()) {
    std::size_t sent = 0;
    CURLcode code = curl_easy_send(easy, bytes.data(), bytes.size(), &sent);
    if (code == CURLE_AGAIN) {
      TRY(await(socket, POLLOUT, context));
      continue;
    }
    if (code != CURLE_OK) return fail(std::string("Cannot send: ") + curl_easy_strerror(code));
    bytes.remove_prefix(sent);
  }
  return {};
}

// The server's answer to the upgrade: its status, headers, and the bytes
// that came after them (the first frames).
struct Upgrade {
  long status = 0;
  std::string statusText;
  std::vector<HttpHeader> headers;
  std::string rest;
};

Expected<Upgrade> readUpgrade(CURL* easy, curl_socket_t socket, const CallContext& context) {
  std::string head;
  std::size_t end = std::string::npos;
  while (end == std::string::npos) {
    char buffer[4096];
    std::size_t got = 0;
    CURLcode code = curl_easy_recv(easy, buffer, sizeof buffer, &got);
    if (code == CURLE_AGAIN) {
      TRY(await(socket, POLLIN, context));
      continue;
    }
    if (code != CURLE_OK) return fail(std::string("Cannot receive: ") + curl_easy_strerror(code));
    if (got == 0) return fail("The server closed the connection before the end of the headers");
    head.append(buffer, got);
    end = head.find("\r\n\r\n");
    if (end == std::string::npos && head.size() > kMaxHandshakeBytes) {
      return fail("The response has a header line longer than 100 KB");
    }
  }
  Upgrade upgrade;
  upgrade.rest = head.substr(end + 4);
  head.resize(end);
  bool first = true;
  for (std::string_view line : parts(head, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (first) {
      first = false;
      std::size_t space = line.find(' ');
      if (!line.starts_with("HTTP/1.") || space == std::string_view::npos) {
        return fail("The server did not answer in HTTP/1.1");
      }
      std::string_view rest = line.substr(space + 1);
      std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3),
                      upgrade.status);
      for (char c : rest)
        upgrade.statusText.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    upgrade.headers.push_back({canonicalHeaderName(trimSpace(line.substr(0, colon))),
                               std::string(trimSpace(line.substr(colon + 1)))});
  }
  return upgrade;
}

// Whether a comma-separated header holds `token`, without regard to case.
bool listsToken(const std::vector<HttpHeader>& headers, std::string_view name,
                std::string_view token) {
  for (const HttpHeader& header : headers) {
    if (header.name != name) continue;
    for (std::string_view part : parts(header.value, ',')) {
      if (equalsIgnoringAsciiCase(trimSpace(part), token)) return true;
    }
  }
  return false;
}

// The upgrade request: the request's own headers, the session's cookies,
// and the handshake's, which the request cannot override.
Expected<std::string> upgradeRequest(const HttpRequest& request, const ParsedUrl& url,
                                     const SendOptions& options, std::string_view key) {
  std::string path = url.path.empty() ? "/" : url.path;
  if (url.hasQuery) path += "?" + url.query;
  std::string text = "GET " + path + " HTTP/1.1\r\n";
  if (!request.headers.has("Host")) text += "Host: " + url.hostWithPort() + "\r\n";
  text += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";
  text += "Sec-WebSocket-Key: " + std::string(key) + "\r\n";
  if (!request.headers.has("User-Agent")) text += "User-Agent: Vantrel/1.0\r\n";
  for (const HttpHeader& header : request.headers.all()) {
    // No extension is spoken (compressed frames would not be read), and the
    // upgrade has no body.
    if (header.name == "Upgrade" || header.name == "Connection" ||
        header.name == "Sec-Websocket-Key" || header.name == "Sec-Websocket-Version" ||
        header.name == "Sec-Websocket-Extensions" || header.name == "Content-Length" ||
        header.name == "Transfer-Encoding" || header.name == "Content-Type") {
      continue;
    }
    // Written by hand, a line break would start a header of its own.
    if ((header.name + header.value).find_first_of("\r\n") != std::string::npos) {
      return fail("Header values cannot contain line breaks");
    }
    text += header.name + ": " + header.value + "\r\n";
  }
  if (options.jar != nullptr) {
    std::string cookies = options.jar->cookieHeader(url.scheme + "://" + url.hostWithPort() + path);
    if (!cookies.empty()) text += "Cookie: " + cookies + "\r\n";
  }
  return text + "\r\n";
}

// One open socket: libwslay's context over the handed-over connection.
class Conversation {
 public:
  Conversation(OpenConnection& connection, std::string early, BodySink& sink,
               const OnSocketMessage& onMessage)
      : easy_(connection.easy), early_(std::move(early)), sink_(sink), onMessage_(onMessage) {}
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;
  ~Conversation() {
    if (context_ != nullptr) wslay_event_context_free(context_);
  }

  Expected<void> start() {
    static constexpr wslay_event_callbacks kCallbacks{&Conversation::onRecv,
                                                      &Conversation::onSend,
                                                      &Conversation::onMask,
                                                      nullptr,
                                                      nullptr,
                                                      nullptr,
                                                      &Conversation::onMessage};
    if (wslay_event_context_client_init(&context_, &kCallbacks, this) != 0) {
      return fail("Out of memory");
    }
    wslay_event_config_set_max_recv_msg_length(context_, kMaxSocketMessageBytes);
    opened_ = Clock::now();
    return {};
  }

  // Queues a message and logs it as sent.
  Expected<void> queue(const Outgoing& message) {
    if (message.kind == Outgoing::Kind::Close) {
      if (closing_) return {};
      closing_ = Clock::now();
      // A close's reason is at most 123 bytes.
      std::string reason = message.data.substr(0, 123);
      if (wslay_event_queue_close(context_, message.code,
                                  reinterpret_cast<const uint8_t*>(reason.data()),
                                  reason.size()) != 0) {
        return fail("The WebSocket is closed");
      }
      log("sent", WSLAY_CONNECTION_CLOSE, closeText(message.code, reason), 2 + reason.size());
      return {};
    }
    static constexpr uint8_t kOpcodes[] = {WSLAY_TEXT_FRAME, WSLAY_BINARY_FRAME, WSLAY_PING};
    uint8_t opcode = kOpcodes[static_cast<int>(message.kind)];
    wslay_event_msg frame{opcode, reinterpret_cast<const uint8_t*>(message.data.data()),
                          message.data.size()};
    if (wslay_event_queue_msg(context_, &frame) != 0) return fail("The WebSocket is closed");
    log("sent", opcode, message.data, message.data.size());
    if (message.kind != Outgoing::Kind::Ping) ++sent_;
    return {};
  }

  // Sends what is queued and reads what came; false when the socket is done.
  // Reads whenever it may: TLS can hold decrypted bytes that poll() does not see.
  bool step() {
    if (wslay_event_want_read(context_) && wslay_event_recv(context_) != 0) return false;
    if (wslay_event_want_write(context_) && wslay_event_send(context_) != 0) return false;
    return wslay_event_want_read(context_) || wslay_event_want_write(context_);
  }

  bool wantsWrite() const { return wslay_event_want_write(context_) != 0; }
  std::optional<Clock::time_point> closing() const { return closing_; }
  Clock::time_point lastMessage() const { return last_; }
  bool sinkFailed() const { return sinkFailed_; }

  SocketEnd end() const {
    SocketEnd ended;
    ended.Sent = sent_;
    ended.Received = received_;
    if (wslay_event_get_close_received(context_)) {
      ended.Code = wslay_event_get_status_code_received(context_);
      ended.Reason = closeReason_;
    } else {
      ended.Code = WSLAY_CODE_ABNORMAL_CLOSURE;
    }
    if (ioError_) {
      ended.Error = *ioError_;
    } else if (sinkFailed_ && sink_.error()) {
      ended.Error = sink_.error()->message();
    } else if (!wslay_event_get_close_received(context_)) {
      // Our own close when the server broke the rules says which rule.
      switch (wslay_event_get_close_sent(context_) ? wslay_event_get_status_code_sent(context_)
                                                   : 0) {
        case WSLAY_CODE_MESSAGE_TOO_BIG:
          ended.Error = "The server sent a message larger than 16 MiB, the most one may take";
          break;
        case WSLAY_CODE_PROTOCOL_ERROR:
          ended.Error = "The server broke the WebSocket protocol";
          break;
        case WSLAY_CODE_INVALID_FRAME_PAYLOAD_DATA:
          ended.Error = "The server sent a text message that is not UTF-8";
          break;
        default:
          if (gone_) ended.Error = "The server closed the connection without closing the WebSocket";
      }
    }
    return ended;
  }

 private:
  static std::string closeText(std::uint16_t code, std::string_view reason) {
    std::string text = std::to_string(code);
    if (!reason.empty()) text += " " + std::string(reason);
    return text;
  }

  void log(const char* direction, uint8_t opcode, std::string_view payload, std::size_t size) {
    SocketMessage message;
    message.Direction = direction;
    message.Size = static_cast<std::int64_t>(size);
    message.Millis = static_cast<std::int64_t>(millisSince(opened_));
    switch (opcode) {
      case WSLAY_TEXT_FRAME:
        message.Kind = "text";
        break;
      case WSLAY_BINARY_FRAME:
        message.Kind = "binary";
        break;
      case WSLAY_PING:
        message.Kind = "ping";
        break;
      case WSLAY_PONG:
        message.Kind = "pong";
        break;
      default:
        message.Kind = "close";
    }
    std::string_view shown = payload.substr(0, kLoggedMessageBytes);
    message.Cut = shown.size() < payload.size();
    message.Text = opcode == WSLAY_TEXT_FRAME || opcode == WSLAY_CONNECTION_CLOSE
                       ? std::string(shown)
                       : base64Encode(shown);
    if (onMessage_) onMessage_(message, payload);
  }

  // The held body: each message received as an event of the stream.
  void hold(std::string_view kind, std::string_view data) {
    if (sinkFailed_) return;
    std::string event = "event: ";
    event += kind;
    event += '\n';
    for (std::string_view line : parts(data, '\n')) {
      event += "data: ";
      event += line;
      event += '\n';
    }
    event += '\n';
    sinkFailed_ = !sink_.write(event);
  }

  static ssize_t onRecv(wslay_event_context_ptr context, uint8_t* buffer, std::size_t length, int,
                        void* user) {
    auto& self = *static_cast<Conversation*>(user);
    if (!self.early_.empty()) {
      std::size_t taken = std::min(length, self.early_.size());
      std::copy_n(self.early_.data(), taken, buffer);
      self.early_.erase(0, taken);
      return static_cast<ssize_t>(taken);
    }
    std::size_t got = 0;
    CURLcode code = curl_easy_recv(self.easy_, buffer, length, &got);
    if (code == CURLE_AGAIN) {
      wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
      return -1;
    }
    if (code != CURLE_OK || got == 0) {
      if (code != CURLE_OK)
        self.ioError_ = std::string("Cannot receive: ") + curl_easy_strerror(code);
      self.gone_ = true;
      wslay_event_set_error(context, WSLAY_ERR_CALLBACK_FAILURE);
      return -1;
    }
    return static_cast<ssize_t>(got);
  }

  static ssize_t onSend(wslay_event_context_ptr context, const uint8_t* data, std::size_t length,
                        int, void* user) {
    auto& self = *static_cast<Conversation*>(user);
    std::size_t sent = 0;
    CURLcode code = curl_easy_send(self.easy_, data, length, &sent);
    if (code == CURLE_AGAIN) {
      wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
      return -1;
    }
    if (code != CURLE_OK) {
      self.ioError_ = std::string("Cannot send: ") + curl_easy_strerror(code);
      wslay_event_set_error(context, WSLAY_ERR_CALLBACK_FAILURE);
      return -1;
    }
    return static_cast<ssize_t>(sent);
  }

  static int onMask(wslay_event_context_ptr context, uint8_t* buffer, std::size_t length, void*) {
    if (RAND_bytes(buffer, static_cast<int>(length)) == 1) return 0;
    wslay_event_set_error(context, WSLAY_ERR_CALLBACK_FAILURE);
    return -1;
  }

  static void onMessage(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg,
                        void* user) {
    auto& self = *static_cast<Conversation*>(user);
    std::string_view payload(reinterpret_cast<const char*>(arg->msg), arg->msg_length);
    self.last_ = Clock::now();
    if (arg->opcode == WSLAY_CONNECTION_CLOSE) {
      // The payload starts with the two bytes of the code.
      self.closeReason_ = payload.size() > 2 ? std::string(payload.substr(2)) : "";
      std::uint16_t code =
          arg->status_code == 0 ? std::uint16_t{WSLAY_CODE_NO_STATUS_RCVD} : arg->status_code;
      self.log("received", arg->opcode, closeText(code, self.closeReason_), payload.size());
      return;
    }
    self.log("received", arg->opcode, payload, payload.size());
    if (arg->opcode == WSLAY_TEXT_FRAME) {
      ++self.received_;
      self.hold("text", payload);
    } else if (arg->opcode == WSLAY_BINARY_FRAME) {
      ++self.received_;
      self.hold("binary", base64Encode(payload));
    }
  }

  CURL* easy_;
  std::string early_;  // bytes that came with the handshake's answer
  BodySink& sink_;
  const OnSocketMessage& onMessage_;
  wslay_event_context_ptr context_ = nullptr;
  Clock::time_point opened_;
  Clock::time_point last_ = Clock::now();
  std::optional<Clock::time_point> closing_;
  std::optional<std::string> ioError_;
  std::string closeReason_;
  bool gone_ = false;
  bool sinkFailed_ = false;
  std::int64_t sent_ = 0;
  std::int64_t received_ = 0;
};

// Expands a templated text and checks its size.
Expected<Outgoing> prepared(Outgoing message, const SocketOptions& socket) {
  if (message.templated && socket.expand) message.data = TRY(socket.expand(message.data));
  message.templated = false;
  if (message.data.size() > kMaxSocketMessageBytes) {
    return fail(kTooLarge);
  }
  return message;
}

}  // namespace

bool isWebSocketUrl(std::string_view url) {
  std::string_view scheme = url.substr(0, url.find(':'));
  return equalsIgnoringAsciiCase(scheme, "ws") || equalsIgnoringAsciiCase(scheme, "wss");
}

std::string connectionUrl(std::string_view url) {
  std::size_t colon = url.find(':');
  if (!isWebSocketUrl(url)) return std::string(url);
  return (colon == 2 ? "http" : "https") + std::string(url.substr(colon));
}

Expected<void> checkMessages(const Request& request) {
  for (const MessageDraft& draft : request.Messages.value_or(std::vector<MessageDraft>{})) {
    if (draft.Kind != "text" && draft.Kind != "json") {
      return fail("Unknown message kind " + draft.Kind);
    }
  }
  return {};
}

std::string acceptKey(std::string_view key) {
  std::string joined = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
  return base64Encode({reinterpret_cast<const char*>(digest), sizeof digest});
}

Expected<void> SocketControl::send(Outgoing message) {
  if (message.data.size() > kMaxSocketMessageBytes) {
    return fail(kTooLarge);
  }
  std::lock_guard lock(mutex_);
  if (!open_) return fail("The WebSocket is not open");
  queue_.push_back(std::move(message));
  std::uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
  return {};
}

void SocketControl::wake() const {
  std::lock_guard lock(mutex_);
  std::uint64_t one = 1;
  if (wake_) (void)!::write(wake_.get(), &one, sizeof one);
}

bool SocketControl::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

Outgoing draftMessage(const MessageDraft& draft) {
  return {Outgoing::Kind::Text, draft.Text, 1000, draft.Kind == "json"};
}

Expected<int> SocketControl::begin() {
  {
    std::lock_guard lock(mutex_);
    if (!wake_) wake_ = FileDescriptor(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake_) return fail("Cannot make an event descriptor");
    open_ = true;
  }
  if (onOpen_) onOpen_();
  return wake_.get();
}

std::vector<Outgoing> SocketControl::take() {
  std::lock_guard lock(mutex_);
  std::uint64_t count = 0;
  (void)!::read(wake_.get(), &count, sizeof count);
  std::vector<Outgoing> taken(std::make_move_iterator(queue_.begin()),
                              std::make_move_iterator(queue_.end()));
  queue_.clear();
  return taken;
}

void SocketControl::end() {
  std::lock_guard lock(mutex_);
  open_ = false;
  queue_.clear();
}

Expected<Result> converse(HttpRequest request, const SendOptions& options,
                          const SocketOptions& socket, const CallContext& opening,
                          const CallContext& call, Downloads& downloads) {
  if (request.auth) {
    return fail("A WebSocket request cannot use Digest, NTLM or AWS Signature authentication");
  }
  Clock::time_point start = Clock::now();
  ParsedUrl url = TRY(parseUrl(request.url));
  OpenConnection connection = TRY(openConnection(request, options, opening));
  unsigned char nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return fail("Cannot make a WebSocket key");
  std::string key = base64Encode({reinterpret_cast<const char*>(nonce), sizeof nonce});
  HopEvents events = connection.events;
  std::string handshake = TRY(upgradeRequest(request, url, options, key));
  auto wrote = sendAll(connection.easy, connection.socket, handshake, opening);
  if (!wrote) return fail(explainTransport(wrote.error()));
  events.written = millisSince(connection.start);
  auto answered = readUpgrade(connection.easy, connection.socket, opening);
  if (!answered) return fail(explainTransport(answered.error()));
  Upgrade& upgrade = *answered;
  events.firstByte = events.headers = millisSince(connection.start);
  std::vector<std::string> setCookie;
  for (const HttpHeader& header : upgrade.headers) {
    if (header.name == "Set-Cookie") setCookie.push_back(header.value);
  }
  if (options.jar != nullptr && !setCookie.empty()) options.jar->store(request.url, setCookie);
  if (upgrade.status != 101) {
    return fail("The server answered " + upgrade.statusText + " instead of opening the WebSocket");
  }
  if (!listsToken(upgrade.headers, "Upgrade", "websocket") ||
      !listsToken(upgrade.headers, "Connection", "upgrade") ||
      headerOf(upgrade.headers, "Sec-Websocket-Accept").value_or("") != acceptKey(key)) {
    return fail("The server's answer does not open a WebSocket for this request");
  }

  SocketControl unattended;
  SocketControl& control = socket.control != nullptr ? *socket.control : unattended;
  int wake = TRY(control.begin());
  struct Ended {
    SocketControl& control;
    ~Ended() { control.end(); }
  } ended{control};
  auto cancelled = call.onCancel([&control] { control.wake(); });
  BodySink sink(options.maxHeldBytes);
  Conversation conversation(connection, std::move(upgrade.rest), sink, socket.onMessage);
  TRY(conversation.start());
  for (const Outgoing& draft : socket.drafts) {
    TRY(conversation.queue(TRY(prepared(draft, socket))));
  }
  while (true) {
    if (auto stop = call.error()) return fail(*stop);
    for (Outgoing& queued : control.take()) {
      auto message = prepared(std::move(queued), socket);
      // A message that cannot be expanded is not sent; the socket stays open.
      if (message) {
        (void)conversation.queue(*message);
      } else if (socket.onMessage) {
        socket.onMessage({"sent", "error", message.error().message()}, {});
      }
    }
    Clock::time_point now = Clock::now();
    // Unattended, a socket closes once quiet, and a chatty one at the timeout.
    bool due = now - conversation.lastMessage() > kQuiet ||
               (opening.deadline() && now > *opening.deadline());
    if (socket.control == nullptr && !conversation.closing() && due && !conversation.wantsWrite()) {
      (void)conversation.queue({Outgoing::Kind::Close});
    }
    if (conversation.sinkFailed()) (void)conversation.queue({Outgoing::Kind::Close, "", 1009});
    if (!conversation.step()) break;
    if (conversation.closing() && now - *conversation.closing() > kCloseWait) break;
    pollfd fds[2] = {{connection.socket,
                      static_cast<short>(POLLIN | (conversation.wantsWrite() ? POLLOUT : 0)), 0},
                     {wake, POLLIN, 0}};
    (void)::poll(fds, 2, 100);
  }

  Result result;
  result.Socket = conversation.end();
  HttpHeaders held;
  held.add("Content-Type", "text/event-stream");
  TRY(sink.finish(held, result, downloads));
  result.Millis = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - start).count();
  std::vector<HopTiming> timing(1);
  std::vector<std::string> hops = {
      hopText(1, "GET", upgrade.statusText, "HTTP/1.1", events, timing.front())};
  result.Stats = describe(
      hops, millisSince(connection.start) - events.headers, result.Millis, result.Bytes,
      connection.tls, options.proxy ? std::string_view(options.proxy->url) : std::string_view());
  result.Timing = std::move(timing);
  result.Status = upgrade.statusText;
  result.Headers = headerText(upgrade.headers, false);
  return result;
}

}  // namespace vantrel
