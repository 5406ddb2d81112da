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
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/record_schema.hpp"
#include "execute/capture.hpp"
#include "prepare/http_request.hpp"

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

// A page of the events of a held stream: those whose type, data or comment
// contain the filter, `Total` of them in all.
// `First` is the place of the first of `Events` among them.
struct EventPage {
  std::int64_t Total = 0;
  std::int64_t First = 0;
  std::vector<ServerEvent> Events;
};

constexpr auto recordSchema(std::type_identity<EventPage>) {
  return schema<EventPage>("EventPage", member("Total", &EventPage::Total),
                           member("First", &EventPage::First),
                           member("Events", &EventPage::Events));
}

// Whether a Content-Type names an event stream, and whether an answer's
// headers do.
bool isEventStream(std::string_view contentType);
bool answersEventStream(const std::vector<HttpHeader>& headers);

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

// Each event and comment of a held stream, read whole in steps.
Expected<void> forEachEvent(const CallContext& call, const HeldResponse& held,
                            const EventStreamParser::OnEvent& onEvent);

// The held stream read whole, events `from` to `from + count` (at most
// kEventPageLimit) of those the filter keeps.
inline constexpr std::int64_t kEventPageLimit = 1000;
Expected<EventPage> readEvents(const CallContext& call, const HeldResponse& held,
                               std::string_view filter, std::int64_t from, std::int64_t count);

}  // namespace vantrel
