#include "execute/event_stream.hpp"

#include <algorithm>
#include <string>

#include "core/text.hpp"

namespace vantrel {

bool isEventStream(std::string_view contentType) {
  return mediaTypeOf(contentType) == "text/event-stream";
}

bool answersEventStream(const std::vector<HttpHeader>& headers) {
  return std::ranges::any_of(headers, [](const HttpHeader& header) {
    return equalsIgnoringAsciiCase(header.name, "Content-Type") && isEventStream(header.value);
  });
}

void EventStreamParser::feed(std::string_view bytes, const OnEvent& onEvent) {
  buffer_.append(bytes);
  if (!started_) {
    constexpr std::string_view kMark = "\xEF\xBB\xBF";
    if (buffer_.size() < kMark.size() && kMark.starts_with(buffer_)) return;
    started_ = true;
    if (buffer_.starts_with(kMark)) buffer_.erase(0, kMark.size());
  }
  std::string_view all = buffer_;
  std::size_t at = scanned_;
  std::size_t reported = 0;  // the text before this was part of a report
  while (at < all.size()) {
    if (skipLF_) {
      skipLF_ = false;
      if (all[at] == '\n') {
        ++at;
        continue;
      }
    }
    std::size_t end = all.find_first_of("\r\n", at);
    if (end == std::string_view::npos) break;
    std::size_t next = end + 1;
    if (all[end] == '\r') {
      if (next == all.size()) {
        skipLF_ = true;
      } else if (all[next] == '\n') {
        ++next;
      }
    }
    if (line(all.substr(at, end - at), all.substr(reported, next - reported), onEvent)) {
      reported = next;
    }
    at = next;
  }
  buffer_.erase(0, reported);
  scanned_ = at - reported;
}

bool EventStreamParser::line(std::string_view text, std::string_view raw, const OnEvent& onEvent) {
  if (text.empty()) {
    if (!hasData_) {
      event_.clear();
      return false;
    }
    ServerEvent event;
    event.Event = event_.empty() ? "message" : event_;
    event.Data = std::move(data_);
    event.ID = lastId_;
    event.Retry = retry_;
    data_.clear();
    event_.clear();
    hasData_ = false;
    onEvent(event, raw);
    return true;
  }
  if (text.front() == ':') {
    ServerEvent comment;
    comment.Comment = std::string(text.substr(1));
    if (comment.Comment.starts_with(' ')) comment.Comment.erase(0, 1);
    onEvent(comment, raw);
    return true;
  }
  std::size_t colon = text.find(':');
  std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "event") {
    event_ = std::string(value);
  } else if (field == "data") {
    if (hasData_) data_ += '\n';
    data_.append(value);
    hasData_ = true;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) lastId_ = std::string(value);
  } else if (field == "retry") {
    if (!value.empty() && value.size() < 16 &&
        std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
      retry_ = std::stoll(std::string(value));
    }
  }
  return false;
}

Expected<void> forEachEvent(const CallContext& call, const HeldResponse& held,
                            const EventStreamParser::OnEvent& onEvent) {
  EventStreamParser parser;
  std::string chunk(static_cast<std::size_t>(std::min<std::int64_t>(held.size(), 1 << 20)), '\0');
  for (std::int64_t offset = 0; offset < held.size();) {
    if (auto stop = call.error()) return fail(*stop);
    std::size_t got = TRY(held.readAt(offset, chunk));
    if (got == 0) break;
    offset += static_cast<std::int64_t>(got);
    parser.feed(std::string_view(chunk).substr(0, got), onEvent);
  }
  return {};
}

Expected<EventPage> readEvents(const CallContext& call, const HeldResponse& held,
                               std::string_view filter, std::int64_t from, std::int64_t count) {
  count = std::clamp<std::int64_t>(count, 0, kEventPageLimit);
  EventPage page;
  page.First = std::max<std::int64_t>(from, 0);
  TRY(forEachEvent(call, held, [&](const ServerEvent& event, std::string_view) {
    bool kept = filter.empty() || event.Event.find(filter) != std::string::npos ||
                event.Data.find(filter) != std::string::npos ||
                event.Comment.find(filter) != std::string::npos;
    if (!kept) return;
    if (page.Total >= from && page.Total < from + count) page.Events.push_back(event);
    ++page.Total;
  }));
  return page;
}

}  // namespace vantrel
