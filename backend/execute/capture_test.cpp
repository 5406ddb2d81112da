#include "execute/capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cstdlib>

#include "execute/testing/execute_testing.hpp"
#include "prepare/url.hpp"
#include "testing/temporary_folder.hpp"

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

// Bodies that arrive side by side on a disk with room for only part of
// them: one that does not fit fails with the limit message, not with a full
// disk, and the disk keeps its reserve. The temporary folder is a file
// system of its own, the reserve and 48 MiB, where the test may mount one.
TEST(DiskRoom, bodies_side_by_side_share_the_room_and_leave_the_reserve_free) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace here";
  }
  TemporaryFolder folder;
  std::string size = "size=" + std::to_string((kKeptFreeBytes >> 20) + 48) + "m";
  if (::mount("tmpfs", folder.path().c_str(), "tmpfs", 0, size.c_str()) != 0) {
    GTEST_SKIP() << "no tmpfs here";
  }
  const char* given = std::getenv("TMPDIR");
  std::optional<std::string> before = given ? std::optional<std::string>(given) : std::nullopt;
  ::setenv("TMPDIR", folder.path().c_str(), 1);
  std::vector<BodySink> sinks(3);
  std::vector<bool> writing(sinks.size(), true);
  std::string piece(1 << 20, 'x');
  for (int i = 0; i < 30; ++i) {
    for (std::size_t s = 0; s < sinks.size(); ++s) {
      if (writing[s]) writing[s] = sinks[s].write(piece);
    }
  }
  std::int64_t held = 0;
  for (std::size_t s = 0; s < sinks.size(); ++s) {
    held += sinks[s].size();
    if (writing[s]) continue;
    EXPECT_THAT(sinks[s].error()->message(), ::testing::StartsWith("Response larger than "));
    EXPECT_THAT(sinks[s].error()->message(),
                ::testing::EndsWith(" MiB, the limit for one held response"));
  }
  EXPECT_FALSE(writing[0] && writing[1] && writing[2]);
  EXPECT_GT(held, std::int64_t{40} << 20) << "the room is shared, not lost";
  struct statvfs disk;
  ASSERT_EQ(::statvfs(folder.path().c_str(), &disk), 0);
  EXPECT_GE(static_cast<std::int64_t>(disk.f_bavail * disk.f_frsize),
            kKeptFreeBytes - (std::int64_t{4} << 20));
  sinks.clear();
  ::umount(folder.path().c_str());
  if (before) {
    ::setenv("TMPDIR", before->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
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
