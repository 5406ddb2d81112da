#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Expected<bool> replaceFile(const std::string& path, std::string_view bytes) {
  if (FileDescriptor old(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); old) {
    struct stat info {};
    if (::fstat(old.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        static_cast<std::size_t>(info.st_size) == bytes.size()) {
      auto held = readCapped(old.get(), "read " + path, bytes.size(), "changed");
      if (held && *held == bytes) return false;
    }
  }
  std::string temporary = path + ".tmp-XXXXXX";
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file) return fail("create " + temporary + ": " + std::strerror(errno));
  auto failed = [&](std::string_view what) {
    int error = errno;
    ::unlink(temporary.c_str());
    return fail(std::string(what) + " " + path + ": " + std::strerror(error));
  };
  // A file of the user's folder, readable as their other files are.
  if (::fchmod(file.get(), 0644) != 0) return failed("write");
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t wrote = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return failed("write");
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(file.get()) != 0) return failed("write");
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed("rename");
  return true;
}

std::optional<std::string> fileStamp(const std::string& path, bool changeTime) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string stamp = std::to_string(info.st_size) + ' ' + std::to_string(info.st_ino) + ' ' +
                      std::to_string(info.st_mtim.tv_sec) + '.' +
                      std::to_string(info.st_mtim.tv_nsec);
  if (changeTime) {
    stamp += ' ' + std::to_string(info.st_ctim.tv_sec) + '.' + std::to_string(info.st_ctim.tv_nsec);
  }
  return stamp;
}

}  // namespace vantrel
