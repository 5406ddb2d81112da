#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/file_descriptor.hpp"

namespace vantrel {

Expected<std::string> readCapped(int fd, std::string_view unreadable, std::size_t maxBytes,
                                 std::string_view tooLarge) {
  auto failed = [&](int error) {
    return fail(std::string(unreadable) + ": " + std::strerror(error));
  };
  if (struct stat info; ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) return failed(EISDIR);
  // Grown as it comes, so that a small file takes no more than it holds.
  std::string content;
  std::size_t got = 0;
  while (got <= maxBytes) {
    if (content.size() == got) {
      content.resize(std::min(maxBytes + 1, std::max<std::size_t>(64 * 1024, 2 * got)));
    }
    ssize_t read = ::read(fd, content.data() + got, content.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return failed(errno);
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  if (got > maxBytes) return fail(std::string(tooLarge));
  content.resize(got);
  return content;
}

Expected<std::string> readCappedFile(const std::string& path, std::size_t maxBytes,
                                     std::string_view tooLarge) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail("open " + path + ": " + std::strerror(errno));
  return readCapped(file.get(), "read " + path, maxBytes, tooLarge);
}

}  // namespace vantrel
