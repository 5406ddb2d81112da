// Server-Sent Events read as they arrive, by the WHATWG event-stream rules:
// lines end with CR, LF or CRLF (also split across chunks); a blank line
// dispatches the event; "data" lines are joined with line feeds; "event",
// "id" (without NUL) and "retry" (digits only) set their fields; a line
// that starts with a colon is a comment, reported apart; a leading byte
// order mark is dropped; what is pending when the stream ends is dropped.
//
//   EventStreamParser parser;
//   parser.feed(bytes, [](const ServerEvent& event, std::string_view raw) { ... });
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/record_schema.hpp"

namespace vantrel {

// One event, or one comment (Comment set, the rest empty); Millis since
// the exchange began.
struct ServerEvent {
  std::string Event;
  std::string Data;
  std::string ID;
  std::int64_t Retry = 0;  // 0: not given
  std::string Comment;
  std::int64_t Millis = 0;
};

constexpr auto recordSchema(std::type_identity<ServerEvent>) {
  return schema<ServerEvent>(
      "ServerEvent", member("Event", &ServerEvent::Event), member("Data", &ServerEvent::Data),
      member("ID", &ServerEvent::ID), member("Retry", &ServerEvent::Retry),
      member("Comment", &ServerEvent::Comment), member("Millis", &ServerEvent::Millis));
}

// Whether a Content-Type names an event stream.
bool isEventStream(std::string_view contentType);

class EventStreamParser {
 public:
  // Each dispatched event or comment, with the stream's text it came from.
  using OnEvent = std::function<void(const ServerEvent&, std::string_view raw)>;

  void feed(std::string_view bytes, const OnEvent& onEvent);

 private:
  // Reads one line; true when it dispatched an event or was a comment.
  bool line(std::string_view text, std::string_view raw, const OnEvent& onEvent);

  bool started_ = false;     // the byte order mark is looked for once
  bool skipLF_ = false;      // a chunk ended with CR: a first LF of the next belongs to it
  std::string buffer_;       // what came and is not reported yet
  std::size_t scanned_ = 0;  // the start of the first line not read yet
  std::string event_;
  std::string data_;
  bool hasData_ = false;
  std::string lastId_;
  std::int64_t retry_ = 0;
};

}  // namespace vantrel
