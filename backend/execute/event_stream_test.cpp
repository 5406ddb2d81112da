#include "execute/event_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "execute/testing/execute_testing.hpp"

namespace vantrel {
namespace {

struct Read {
  std::vector<std::string> events;  // "type|data|id|retry" or "#comment"
  std::string raw;
};

Read readAll(const std::vector<std::string_view>& chunks) {
  Read read;
  EventStreamParser parser;
  for (std::string_view chunk : chunks) {
    parser.feed(chunk, [&](const ServerEvent& event, std::string_view raw) {
      read.raw += raw;
      if (!event.Comment.empty() || event.Event.empty()) {
        read.events.push_back("#" + event.Comment);
      } else {
        read.events.push_back(event.Event + "|" + event.Data + "|" + event.ID + "|" +
                              std::to_string(event.Retry));
      }
    });
  }
  return read;
}

// The stream of the rules' own example and their corner cases, with every
// line ending.
using namespace std::string_literals;
const std::string kStream =
    "\xEF\xBB\xBF: hello\r\n"
    "data: first\n"
    "data:second line\r"
    "\r"
    "event: update\r\n"
    "id: 7\r\n"
    "retry: 1500\r\n"
    "data\r\n"
    "\r\n"
    "id: bad\0id\n"
    "retry: 1.5\n"
    "unknown: field\n"
    "data: {\"token\": \"hi\"}\n"
    "\n"
    "\n"
    "event: lost\n"
    "data: never dispatched"s;

const std::vector<std::string> kEvents = {"#hello", "message|first\nsecond line||0",
                                          "update||7|1500", "message|{\"token\": \"hi\"}|7|1500"};

TEST(EventStream, reads_fields_comments_and_every_line_ending) {
  const std::string& stream = kStream;
  Read whole = readAll({stream});
  EXPECT_EQ(whole.events, kEvents);
  // What was reported is the stream up to its last dispatched event, without the mark.
  EXPECT_EQ(whole.raw, stream.substr(3, stream.find("\n\nevent: lost") + 1 - 3));
}

TEST(EventStream, chunks_split_anywhere_give_the_same_events) {
  const std::string& stream = kStream;
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    Read split =
        readAll({std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)});
    EXPECT_EQ(split.events, kEvents) << "cut at " << cut;
  }
  // One byte at a time: a CR and its LF in chunks of their own.
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < stream.size(); ++i)
    bytes.push_back(std::string_view(stream).substr(i, 1));
  EXPECT_EQ(readAll(bytes).events, kEvents);
}

// The events of a held stream, read by page and by filter.
class HeldEventsTest : public testing::ExecuteTest {};

TEST_F(HeldEventsTest, a_held_stream_is_read_by_pages_and_filtered) {
  Result result = ok(get(server.url("/events/5")));
  auto held = downloads.load(result.DownloadID);
  ASSERT_TRUE(held);
  CallContext call;
  EventPage all = readEvents(call, **held, "", 0, 100).value();
  ASSERT_EQ(all.Total, 6);  // the comment and five events
  EXPECT_EQ(all.Events[0].Comment, "stream");
  EXPECT_EQ(all.Events[5].Data, "{\"n\": 4}");
  EventPage page = readEvents(call, **held, "", 2, 2).value();
  EXPECT_EQ(page.Total, 6);
  ASSERT_EQ(page.Events.size(), 2u);
  EXPECT_EQ(page.Events[0].ID, "1");
  EventPage kept = readEvents(call, **held, "\"n\": 3", 0, 100).value();
  EXPECT_EQ(kept.Total, 1);
  EXPECT_EQ(kept.Events.at(0).ID, "3");
}

TEST(EventStream, names_event_streams_by_their_media_type) {
  EXPECT_TRUE(isEventStream("text/event-stream"));
  EXPECT_TRUE(isEventStream("Text/Event-Stream; charset=utf-8"));
  EXPECT_FALSE(isEventStream("text/plain"));
  EXPECT_FALSE(isEventStream(""));
}

}  // namespace
}  // namespace vantrel
