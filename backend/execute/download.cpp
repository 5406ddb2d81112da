#include "execute/download.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "core/ids.hpp"

namespace vantrel {
namespace {

Error systemError(std::string_view what, const std::filesystem::path& path) {
  return Error(std::string(what) + " " + path.string() + ": " + std::strerror(errno));
}

// Gives an unnamed file (O_TMPFILE) the temporary name, so that it can be
// renamed into place; a file system without unnamed files gets a named
// temporary file from the start.
Expected<void> nameFile(int fd, const std::filesystem::path& folder,
                        std::filesystem::path& temporary) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    temporary = folder / (".vantrel-download-" + newId());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return {};
    }
    if (errno != EEXIST) break;
  }
  return fail(systemError("create temporary file in", folder));
}

}  // namespace

Expected<void> saveFrom(std::int64_t size, const CallContext& call,
                        const std::filesystem::path& destination, const ReadAt& read) {
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  // An unnamed file leaves nothing behind when the program is killed
  // midway; it gets a name only once it is complete.
  std::filesystem::path temporary = folder;  // until the file has a name
  FileDescriptor file(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  bool named = false;
  if (!file && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string pattern = (folder / ".vantrel-download-XXXXXX").string();
    file = FileDescriptor(::mkostemp(pattern.data(), O_CLOEXEC));  // exclusive, bits 0600
    temporary = pattern;
    named = true;
  }
  if (!file) return fail(systemError("create temporary file in", folder));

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
  if (copied && *copied >= size && !named) {
    if (auto linked = nameFile(file.get(), folder, temporary); !linked)
      copied = fail(linked.error());
    named = static_cast<bool>(copied);
  }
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
  if (!done && named) ::unlink(temporary.c_str());
  return done;
}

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
  // A save that is running holds the response too: its file closes when
  // the last of them is done, never under a reader.
  downloads.erase(std::string(id));
}

}  // namespace vantrel
