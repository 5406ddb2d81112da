#include "execute/download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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

// Appends the source's bytes from `offset` to `out`, some at a time; 0 at
// the end. `temporary` names `out` in messages.
using CopyAt = std::function<Expected<std::size_t>(int out, std::int64_t offset,
                                                   const std::filesystem::path& temporary)>;

CopyAt throughBuffer(const ReadAt& read) {
  return [&read, buffer = std::vector<char>(256 * 1024)](
             int out, std::int64_t offset,
             const std::filesystem::path& temporary) mutable -> Expected<std::size_t> {
    std::size_t got = TRY(read(offset, buffer));
    for (std::size_t written = 0; written < got;) {
      ssize_t count = ::write(out, buffer.data() + written, got - written);
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) return fail(systemError("write", temporary));
      written += static_cast<std::size_t>(count);
    }
    return got;
  };
}

// Copies `size` bytes into `out`, checking the call before every piece;
// fewer when the source ends early.
Expected<std::int64_t> copyAll(std::int64_t size, const CallContext& call, int out,
                               const std::filesystem::path& name, const CopyAt& copyAt) {
  std::int64_t copied = 0;
  while (copied < size) {
    if (auto stop = call.error()) return fail(*stop);
    std::size_t got = TRY(copyAt(out, copied, name));
    if (got == 0) break;
    copied += static_cast<std::int64_t>(got);
  }
  return copied;
}

// A device or a pipe (/dev/null, a FIFO) is written to as it stands: a file
// renamed over it would take its place.
Expected<void> writeThrough(std::int64_t size, const CallContext& call,
                            const std::filesystem::path& destination, const CopyAt& copyAt) {
  FileDescriptor out(::open(destination.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!out) return fail(systemError("open", destination));
  std::int64_t copied = TRY(copyAll(size, call, out.get(), destination, copyAt));
  if (copied < size) return fail("unexpected EOF");
  if (out.close() != 0) return fail(systemError("close", destination));
  return {};
}

Expected<void> saveWith(std::int64_t size, const CallContext& call,
                        const std::filesystem::path& destination, const CopyAt& copyAt) {
  struct stat target;
  if (::stat(destination.c_str(), &target) == 0 && !S_ISREG(target.st_mode) &&
      !S_ISDIR(target.st_mode)) {
    return writeThrough(size, call, destination, copyAt);
  }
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

  auto copied = copyAll(size, call, file.get(), temporary, copyAt);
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

}  // namespace

Expected<void> saveFrom(std::int64_t size, const CallContext& call,
                        const std::filesystem::path& destination, const ReadAt& read) {
  return saveWith(size, call, destination, throughBuffer(read));
}

// A body held in a file is copied by the kernel, without passing through
// the program; where the two files do not allow that, through a buffer.
Expected<void> save(const HeldResponse& source, const CallContext& call,
                    const std::filesystem::path& destination) {
  ReadAt read = [&](std::int64_t offset, std::span<char> buffer) {
    return source.readAt(offset, buffer);
  };
  CopyAt buffered = throughBuffer(read);
  int in = source.fileDescriptor();
  if (in < 0) return saveWith(source.size(), call, destination, buffered);
  bool kernel = true;
  return saveWith(
      source.size(), call, destination,
      [&](int out, std::int64_t offset,
          const std::filesystem::path& temporary) -> Expected<std::size_t> {
        while (kernel) {
          loff_t from = offset;
          ssize_t count = ::copy_file_range(in, &from, out, nullptr, 16 << 20, 0);
          if (count >= 0) return static_cast<std::size_t>(count);
          if (errno == EINTR) continue;
          if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return fail(systemError("write", temporary));
          }
          kernel = false;
        }
        return buffered(out, offset, temporary);
      });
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
