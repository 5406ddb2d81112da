#include "execute/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace vantrel {
namespace {

Error systemError(std::string_view what, const std::filesystem::path& path) {
  return Error(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

// Copies `size` bytes from `read(offset, buffer)` into a temporary file
// beside `destination`, then renames it into place.
Expected<void> saveFrom(
    std::int64_t size, const CallContext& call, const std::filesystem::path& destination,
    const std::function<Expected<std::size_t>(std::int64_t, std::span<char>)>& read) {
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ".vantrel-download-XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // exclusive, bits 0600
  if (fd < 0) return fail(systemError("create temporary file in", folder));
  std::filesystem::path temporary = pattern;
  FileDescriptor file(fd);

  auto copy = [&]() -> Expected<std::int64_t> {
    std::vector<char> buffer(256 * 1024);
    std::int64_t copied = 0;
    while (copied < size) {
      std::size_t got = TRY(read(copied, buffer));
      if (got == 0) break;
      for (std::size_t written = 0; written < got;) {
        // The writer checks the call before every write.
        if (auto stop = call.error()) return fail(*stop);
        ssize_t count = ::write(file.get(), buffer.data() + written, got - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return fail(systemError("write", temporary));
        written += static_cast<std::size_t>(count);
      }
      copied += static_cast<std::int64_t>(got);
    }
    return copied;
  };
  auto copied = copy();
  int closed = file.close();
  int closeError = errno;

  auto finish = [&]() -> Expected<void> {
    if (!copied) return fail(copied.error());
    if (*copied < size) return fail("unexpected EOF");
    if (closed != 0) {
      errno = closeError;
      return fail(systemError("close", temporary));
    }
    if (auto stop = call.error()) return fail(*stop);
    if (::rename(temporary.c_str(), destination.c_str()) != 0) {
      return fail(systemError("rename to", destination));
    }
    return {};
  };
  auto done = finish();
  if (!done) ::unlink(temporary.c_str());
  return done;
}

}  // namespace

Expected<void> save(const HeldResponse& source, const CallContext& call,
                    const std::filesystem::path& destination) {
  return saveFrom(
      source.size(), call, destination,
      [&](std::int64_t offset, std::span<char> buffer) { return source.readAt(offset, buffer); });
}

Expected<void> saveBytes(std::string_view bytes, const CallContext& call,
                         const std::filesystem::path& destination) {
  return saveFrom(static_cast<std::int64_t>(bytes.size()), call, destination,
                  [&](std::int64_t offset, std::span<char> buffer) -> Expected<std::size_t> {
                    std::size_t count = std::min(buffer.size(), bytes.size() - offset);
                    std::memcpy(buffer.data(), bytes.data() + offset, count);
                    return count;
                  });
}

void releaseResponse(Downloads& downloads, std::string_view id) {
  if (auto held = downloads.loadAndDelete(id)) (*held)->close();
}

}  // namespace vantrel
