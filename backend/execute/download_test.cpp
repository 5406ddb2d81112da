/*
 * Checks that a save gives either the complete file or no change, and that no temporary file stays
 * behind. The ExecuteTest cases fetch a large body from a test server and save the held response;
 * the SaveBytes and SaveFrom cases need no server and feed bytes directly. Folder listings after a
 * save show leftovers, and pipes and a child process cover the cases that need a second party.
 */
#include "execute/download.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "execute/testing/execute_testing.hpp"
#include "testing/expected.hpp"

namespace vantrel {
namespace {

using namespace testing;

// The bytes expected from the server's /bytes/ path. The sequence starts again every 65536 bytes:
// byte 250 is 250, byte 251 is 0, byte 65535 is 24 and byte 65536 is 0 again.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i % 65536) % 251);
  return bytes;
}

// Sorted, since a directory is listed in no fixed order. Dot files are included, so a forgotten
// ".vantrel-download-" file would make a comparison fail.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(ExecuteTest, a_large_response_is_saved_byte_for_byte_twice) {
  constexpr std::size_t kSize = 50'000'000;
  Result result = ok(get(server.url("/bytes/" + std::to_string(kSize))));
  // The body was too large for the result itself, so the rest of the test goes through DownloadID.
  ASSERT_TRUE(result.Truncated);
  auto held = downloads.load(result.DownloadID);
  ASSERT_TRUE(held);
  std::filesystem::create_directory(folder.path() / "out");
  CallContext call;
  ASSERT_TRUE(save(**held, call, folder.path() / "out" / "one.bin"));
  // Each read names its offset, so the first save does not use up the source for the second.
  ASSERT_TRUE(save(**held, call, folder.path() / "out" / "two.bin"));
  std::string expected = pattern(kSize);
  EXPECT_TRUE(readFile(folder.path() / "out" / "one.bin") == expected);
  EXPECT_TRUE(readFile(folder.path() / "out" / "two.bin") == expected);
  // These bits come from the temporary file, which keeps them when it is renamed.
  EXPECT_EQ(permissions(folder.path() / "out" / "one.bin"), 0600u);
  EXPECT_EQ(entries(folder.path() / "out"), (std::vector<std::string>{"one.bin", "two.bin"}));
  // The kernel copies into files only; a device takes the bytes through a buffer.
  ASSERT_TRUE(save(**held, call, "/dev/null"));

  releaseResponse(downloads, result.DownloadID);
  EXPECT_FALSE(downloads.load(result.DownloadID));
  // Releasing an ID that is already gone must do nothing.
  releaseResponse(downloads, result.DownloadID);  // ignored
}

TEST_F(ExecuteTest, a_release_during_a_save_lets_the_save_finish) {
  constexpr std::size_t kSize = 30'000'000;
  Result result = ok(get(server.url("/bytes/" + std::to_string(kSize))));
  auto target = folder.path() / "kept.bin";
  Expected<void> saved;
  std::thread saving([&] {
    // This pointer keeps the response, and with it the open file, alive after the release has
    // dropped the entry from downloads.
    auto held = downloads.load(result.DownloadID).value();
    CallContext call;
    saved = save(*held, call, target);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  releaseResponse(downloads, result.DownloadID);
  saving.join();
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_TRUE(readFile(target) == pattern(kSize));
  // The entry is gone although the save that was using it succeeded.
  EXPECT_FALSE(downloads.load(result.DownloadID));
}

TEST_F(ExecuteTest, a_cancelled_save_leaves_nothing_behind) {
  Result result = ok(get(server.url("/bytes/30000000")));
  auto held = downloads.load(result.DownloadID).value();
  std::filesystem::create_directory(folder.path() / "out");
  auto target = folder.path() / "out" / "kept.bin";
  std::ofstream(target) << "old";
  CallContext call;
  // Cancelled before the save starts: the copy loop checks the call before its first piece, so no
  // byte is copied.
  call.cancel();
  auto saved = save(*held, call, target);
  ASSERT_FALSE(saved);
  EXPECT_EQ(errorMessage(saved), "context canceled");
  // The old file is replaced only by the final rename, which a cancelled save does not reach.
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(entries(folder.path() / "out"), (std::vector<std::string>{"kept.bin"}));
}

TEST(SaveBytes, replaces_an_existing_file_in_one_step_and_reports_a_missing_folder) {
  TemporaryFolder folder;
  auto target = folder.path() / "backup.json";
  // Longer than the new contents, so writing over the old file without truncating it would leave a
  // visible tail.
  std::ofstream(target) << "old contents that are longer";
  CallContext call;
  ASSERT_TRUE(saveBytes("new", call, target));
  EXPECT_EQ(readFile(target), "new");
  // The folder "no" does not exist. That error is not one of those that lead to a named temporary
  // file, so it is reported at once.
  auto missing = saveBytes("x", call, folder.path() / "no" / "file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(errorMessage(missing), "create temporary file in " + (folder.path() / "no").string() +
                                       ": No such file or directory");
}

// A device or a pipe is written to, never replaced by a file of its own name.
TEST(SaveBytes, writes_into_a_device_or_a_pipe_as_it_stands) {
  CallContext call;
  ASSERT_TRUE(saveBytes("discarded", call, "/dev/null"));
  struct stat device;
  ASSERT_EQ(::stat("/dev/null", &device), 0);
  // Still a character device: a rename over the path would have left a regular file.
  EXPECT_TRUE(S_ISCHR(device.st_mode));

  TemporaryFolder folder;
  auto pipe = folder.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string received;
  // Opening a pipe for writing waits until a reader opens it, so the reader runs in its own
  // thread. It sees the end of the data when the save closes the pipe.
  std::thread reader([&] { received = readFile(pipe); });
  ASSERT_TRUE(saveBytes("through the pipe", call, pipe));
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  struct stat fifo;
  ASSERT_EQ(::stat(pipe.c_str(), &fifo), 0);
  EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
  EXPECT_EQ(entries(folder.path()), (std::vector<std::string>{"pipe"}));
}

// A save killed midway leaves nothing: the file has no name until the end.
TEST(SaveFrom, a_save_killed_midway_leaves_no_file_behind) {
  testing::TemporaryFolder folder;
  // The child writes one byte here once it is midway, so the parent need not guess how long to
  // wait.
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(started[0]);
    CallContext call;
    // The same 256 KiB as the buffer saveFrom passes to the callback. Four blocks make 1048576
    // bytes, so the fifth read is the one that signals and pauses.
    std::string block(256 * 1024, 'x');
    (void)saveFrom(std::int64_t{1} << 40, call, folder.path() / "big.bin",
                   [&](std::int64_t offset, std::span<char> buffer) -> Expected<std::size_t> {
                     // After the first blocks are on disk, tell the parent and wait to be killed.
                     if (offset == std::int64_t{4} * 256 * 1024) {
                       (void)!::write(started[1], "1", 1);
                       ::pause();
                     }
                     std::memcpy(buffer.data(), block.data(), buffer.size());
                     return buffer.size();
                   });
    ::_exit(0);
  }
  ::close(started[1]);
  char byte = 0;
  // Waits for the child's byte. The parent has closed its own writing end, so a child that ends
  // early gives 0 here and not an endless wait.
  ASSERT_EQ(::read(started[0], &byte, 1), 1);
  ::close(started[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Proves that the signal ended the child and that it did not reach _exit.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

}  // namespace
}  // namespace vantrel
