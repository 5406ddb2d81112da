/*
 * Checks the path from choosing a file to opening or reading it again, using real files in the
 * fixture's folder. The cases cover what may be chosen, how a later change is reported, and which
 * text is accepted.
 */
#include "prepare/uploads.hpp"

#include <gtest/gtest.h>

#include "prepare/prepare_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using namespace testing;

TEST_F(FilesTest, choosing_a_file_twice_gives_two_usable_ids) {
  Attachment first = choose("a.txt", "hello");
  auto second = selectFile(uploads, folder.path() / "a.txt");
  ASSERT_TRUE(second);
  EXPECT_NE(first.ID, second->ID);
  EXPECT_EQ(first.Name, "a.txt");
  EXPECT_EQ(first.Size, 5);
  // Choosing the same path again adds an entry and leaves the first one usable.
  EXPECT_EQ(uploads.size(), 2u);
  EXPECT_TRUE(openSelection(*uploads.load(first.ID)));
  EXPECT_TRUE(openSelection(*uploads.load(second->ID)));
}

TEST_F(FilesTest, a_link_is_followed_and_named_by_itself) {
  choose("target.bin", "12345678");
  std::filesystem::create_symlink(folder.path() / "target.bin", folder.path() / "link.bin");
  auto attachment = selectFile(uploads, folder.path() / "link.bin");
  ASSERT_TRUE(attachment);
  EXPECT_EQ(attachment->Name, "link.bin");
  EXPECT_EQ(attachment->Size, 8);
  // An empty file is a valid choice with size 0.
  EXPECT_EQ(choose("empty", "").Size, 0);
}

TEST_F(FilesTest, only_regular_files_with_single_line_names_are_chosen) {
  writeFile(folder.path() / "line\nbreak", "x");
  std::filesystem::create_directory(folder.path() / "dir");
  // One path for each reason to refuse: a line break in the name, a directory, a missing file, and
  // a device, which exists but is not a regular file.
  for (auto path : {folder.path() / "line\nbreak", folder.path() / "dir", folder.path() / "missing",
                    std::filesystem::path("/dev/null")}) {
    auto attachment = selectFile(uploads, path);
    ASSERT_FALSE(attachment) << path;
    EXPECT_EQ(errorMessage(attachment), "Choose a regular file with a single-line name");
  }
  // A refused choice must leave nothing in the registry.
  EXPECT_EQ(uploads.size(), 0u);
}

TEST_F(FilesTest, a_file_changed_or_replaced_after_choosing_is_told_apart) {
  Attachment changed = choose("changed.txt", "aaaa");
  Attachment replaced = choose("replaced.txt", "bbbb");
  Attachment removed = choose("removed.txt", "cccc");
  // The file grows from 4 to 5 bytes, so the size alone gives the change away, whatever the
  // resolution of the file system's timestamps.
  writeFile(folder.path() / "changed.txt", "aaaaa");
  // Same name and size, but a new file (a new inode).
  std::filesystem::remove(folder.path() / "replaced.txt");
  writeFile(folder.path() / "other", "dddd");
  std::filesystem::rename(folder.path() / "other", folder.path() / "replaced.txt");
  // With the path gone, the open itself fails, so this is CannotOpen and the snapshot is never
  // compared.
  std::filesystem::remove(folder.path() / "removed.txt");
  EXPECT_EQ(openSelection(*uploads.load(changed.ID)).error(), OpenFailure::Changed);
  EXPECT_EQ(openSelection(*uploads.load(replaced.ID)).error(), OpenFailure::Changed);
  EXPECT_EQ(openSelection(*uploads.load(removed.ID)).error(), OpenFailure::CannotOpen);
}

TEST_F(FilesTest, text_files_must_be_utf8_without_nul_within_the_budget) {
  struct Case {
    std::string bytes;
    std::size_t budget;
    std::string outcome;
  };
  // The two number strings sit on either side of a budget of 5. The explicit length of 3 keeps the
  // NUL inside the string, which would otherwise end at "a", and the byte 0xff never occurs in
  // UTF-8.
  const Case cases[] = {
      {"caf\u00e9", 100, "caf\u00e9"},
      {"12345", 5, "12345"},
      {"123456", 5, "Use UTF-8 text files totalling up to 2 MiB"},
      {std::string("a\0b", 3), 100, "Use UTF-8 text files totalling up to 2 MiB"},
      {"bad\xff", 100, "Use UTF-8 text files totalling up to 2 MiB"},
  };
  for (const auto& c : cases) {
    // Each round reuses the name t.txt, so a selection has to be read before the next round
    // changes the file.
    Attachment attachment = choose("t.txt", c.bytes);
    auto text = readTextFile(*uploads.load(attachment.ID), c.budget);
    EXPECT_EQ(text ? *text : text.error().message(), c.outcome);
  }
}

}  // namespace
}  // namespace vantrel
