#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/file_descriptor.hpp"

namespace vantrel {

Expected<std::string> readCappedFile(const std::string& path, std::size_t maxBytes,
                                     std::string_view tooLarge) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail("open " + path + ": " + std::strerror(errno));
  auto unreadable = [&](int error) { return fail("read " + path + ": " + std::strerror(error)); };
  if (struct stat info; ::fstat(file.get(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return unreadable(EISDIR);
  }
  std::string content(maxBytes + 1, '\0');
  std::size_t got = 0;
  while (got < content.size()) {
    ssize_t read = ::read(file.get(), content.data() + got, content.size() - got);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return unreadable(errno);
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  if (got > maxBytes) return fail(std::string(tooLarge));
  content.resize(got);
  return content;
}

}  // namespace vantrel
