/*
 * Checks what a received body becomes in a Result: which part is shown, whether it counts as
 * binary, and which file name is suggested. The fixture cases fetch from a test server whose path
 * sets the size or kind of body, then read the fields. The last case calls filename() directly on
 * headers built by hand, so it needs no server.
 */
#include "execute/capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "execute/testing/execute_testing.hpp"
#include "prepare/url.hpp"

namespace vantrel {
namespace {

using ::testing::StartsWith;
using namespace testing;

TEST_F(ExecuteTest, bodies_up_to_2_mib_stay_in_memory_and_longer_ones_are_truncated) {
  // 2097152 is kShownBodyBytes, the largest size that still counts as whole.
  Result exact = ok(get(server.url("/text/2097152")));
  EXPECT_FALSE(exact.Truncated);
  EXPECT_EQ(exact.Bytes, 2097152);
  EXPECT_EQ(exact.Body.size(), 2097152u);
  EXPECT_EQ(exact.Filename, "response.txt");

  // One byte more sets Truncated; Bytes still counts the whole body while Body stops at the limit.
  Result longer = ok(get(server.url("/text/2097153")));
  EXPECT_TRUE(longer.Truncated);
  EXPECT_EQ(longer.Bytes, 2097153);
  EXPECT_EQ(longer.Body.size(), 2097152u);
  EXPECT_FALSE(longer.Binary);

  // The cut falls inside a two-byte character: the body ends before it.
  Result cut = ok(get(server.url("/utf8cut")));
  EXPECT_TRUE(cut.Truncated);
  EXPECT_FALSE(cut.Binary);
  EXPECT_EQ(cut.Body.size(), 2097151u);

  // An empty body is text, not binary, and still gets a download ID.
  Result empty = ok(get(server.url("/text/0")));
  EXPECT_EQ(empty.Body, "");
  EXPECT_FALSE(empty.Binary);
  EXPECT_EQ(empty.Bytes, 0);
  EXPECT_FALSE(empty.DownloadID.empty());
}

TEST_F(ExecuteTest, binary_bodies_and_images_are_not_shown_as_text) {
  Result bytes = ok(get(server.url("/bytes/1000")));
  EXPECT_TRUE(bytes.Binary);
  EXPECT_EQ(bytes.Body, "");
  EXPECT_EQ(bytes.Filename, "response.bin");

  Result png = ok(get(server.url("/png/100/50")));
  EXPECT_TRUE(png.Binary);
  EXPECT_THAT(png.Image, StartsWith("data:image/png;base64,iVBORw0KGgo"));
  EXPECT_EQ(png.Filename, "response.png");
  // At 200,000 pixels this image is far smaller in area than the next one, so its area is not what
  // leaves Image empty.
  EXPECT_EQ(ok(get(server.url("/png/20000/10"))).Image, "");
  EXPECT_EQ(ok(get(server.url("/png/6000/6000"))).Image, "");  // over 32 million pixels
}

TEST_F(ExecuteTest, the_suggested_name_comes_from_a_safe_content_disposition) {
  struct Case {
    std::string name;
    std::string filename;
  };
  // Directory parts are cut off, but a leading dot or a colon rejects the whole name in favour of
  // the fallback.
  const Case cases[] = {
      {"report.csv", "report.csv"},
      {"../../passwd", "passwd"},
      {".hidden", "response.txt"},
      {"c:drive", "response.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ok(get(server.url("/download?name=" + escapeQueryComponent(c.name)))).Filename,
              c.filename)
        << c.name;
  }
}

TEST(Filename, reads_the_extended_form_and_falls_back_by_media_type) {
  HttpHeaders headers;
  // With both forms present the extended one wins, and %C3%A9 is decoded as the UTF-8 bytes of one
  // character.
  headers.add("Content-Disposition",
              "attachment; filename=\"plain.txt\"; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf");
  EXPECT_EQ(filename(headers, "application/pdf"), "r\u00e9sum\u00e9.pdf");
  HttpHeaders backslashes;
  // %5C is a backslash, which must also count as a directory separator once decoded.
  backslashes.add("Content-Disposition", "attachment; filename*=UTF-8''..%5C..%5Cwin.ini");
  EXPECT_EQ(filename(backslashes, "text/plain"), "win.ini");
  HttpHeaders none;
  EXPECT_EQ(filename(none, "image/gif"), "response.gif");
  EXPECT_EQ(filename(none, "image/jpeg"), "response.jpg");
  EXPECT_EQ(filename(none, "application/json"), "response.json");
  EXPECT_EQ(filename(none, "text/html"), "response.bin");
}

}  // namespace
}  // namespace vantrel
