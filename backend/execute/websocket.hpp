// WebSocket requests (RFC 6455) on a connection libcurl makes with every
// transport setting of an ordinary send (the proxy as a tunnel, trust, the
// client certificate, the exchange's timeout over the opening handshake),
// framed by libwslay: pings are answered, fragments joined, control frames
// between fragments taken, a message over 16 MiB refused either way.
//
//   SocketControl control;                      // messages in, from any thread
//   auto result = converse(http, options, {&control, onMessage}, opening, call, downloads);
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/file_descriptor.hpp"
#include "core/record_schema.hpp"
#include "core/records.hpp"
#include "execute/capture.hpp"
#include "execute/send.hpp"

namespace vantrel {

inline constexpr std::size_t kMaxSocketMessageBytes = std::size_t{16} << 20;
// The most of one message the log keeps; the held body has all of it.
inline constexpr std::size_t kLoggedMessageBytes = std::size_t{16} << 10;

// Whether a URL is ws:// or wss://, and the http:// or https:// URL that
// libcurl connects to for it.
bool isWebSocketUrl(std::string_view url);
std::string connectionUrl(std::string_view url);

// One message of a conversation: "sent" or "received"; "text", "binary",
// "ping", "pong" or "close"; Text is the text (binary as Base64, a close as
// its code and reason), cut to kLoggedMessageBytes (16 KiB); Size the whole payload;
// Millis since the socket opened.
struct SocketMessage {
  std::string Direction;
  std::string Kind;
  std::string Text;
  std::int64_t Size = 0;
  std::int64_t Millis = 0;
  bool Cut = false;

  friend bool operator==(const SocketMessage&, const SocketMessage&) = default;
};

constexpr auto recordSchema(std::type_identity<SocketMessage>) {
  return schema<SocketMessage>(
      "SocketMessage", member("Direction", &SocketMessage::Direction),
      member("Kind", &SocketMessage::Kind), member("Text", &SocketMessage::Text),
      member("Size", &SocketMessage::Size), member("Millis", &SocketMessage::Millis),
      member("Cut", &SocketMessage::Cut));
}

// A page of a conversation's log: `Total` messages so far, `First` the
// place of the first of `Messages`; Open while messages may be sent.
struct SocketPage {
  std::int64_t Total = 0;
  std::int64_t First = 0;
  std::vector<SocketMessage> Messages;
  bool Open = false;
};

constexpr auto recordSchema(std::type_identity<SocketPage>) {
  return schema<SocketPage>(
      "SocketPage", member("Total", &SocketPage::Total), member("First", &SocketPage::First),
      member("Messages", &SocketPage::Messages), member("Open", &SocketPage::Open));
}

// What goes into an open socket. A templated text is expanded first.
struct Outgoing {
  enum class Kind { Text, Binary, Ping, Close };
  Kind kind = Kind::Text;
  std::string data;  // a Close's reason
  std::uint16_t code = 1000;
  bool templated = false;
};

// The way into a conversation from other threads.
class SocketControl {
 public:
  // Queues a message; refused over 16 MiB, or when the socket is not open.
  // `onOpen` runs on the conversation's thread once the socket is open.
  explicit SocketControl(std::function<void()> onOpen = {}) : onOpen_(std::move(onOpen)) {}
  Expected<void> send(Outgoing message);
  bool open() const;

  // The conversation's side: the descriptor that wakes it, what was queued,
  // and its end, after which every send is refused.
  Expected<int> begin();
  std::vector<Outgoing> take();
  void wake() const;
  void end();

 private:
  std::function<void()> onOpen_;
  mutable std::mutex mutex_;
  std::deque<Outgoing> queue_;
  FileDescriptor wake_;
  bool open_ = false;
};

// A saved draft as it goes out: a JSON one is expanded first.
Outgoing draftMessage(const MessageDraft& draft);

using OnSocketMessage = std::function<void(const SocketMessage& message, std::string_view payload)>;

struct SocketOptions {
  // Without a control nobody is there to type: the drafts are sent and the
  // socket is closed once a second passes without a message, or at the
  // opening's deadline.
  SocketControl* control = nullptr;
  OnSocketMessage onMessage;
  std::vector<Outgoing> drafts;  // sent first
  // Expands a templated text, as the URL is.
  std::function<Expected<std::string>(std::string_view)> expand;
};

// Opens the socket within `opening` (its deadline bounds the connection and
// the handshake), then exchanges messages under `call` until a close, the
// call's end or a failure of the connection. The result's Socket says how
// it ended; its held body has the messages received (records.hpp).
Expected<Result> converse(HttpRequest request, const SendOptions& options,
                          const SocketOptions& socket, const CallContext& opening,
                          const CallContext& call, Downloads& downloads);

// Refuses drafts of a kind other than "text" and "json", as saving does.
Expected<void> checkMessages(const Request& request);

// The value of Sec-WebSocket-Accept for a Sec-WebSocket-Key.
std::string acceptKey(std::string_view key);

}  // namespace vantrel
