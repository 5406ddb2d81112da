#include "prepare/uploads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ids.hpp"
#include "core/text.hpp"

namespace vantrel {
namespace {

FileInfo infoOf(const struct stat& status, std::string name) {
  return {std::move(name), static_cast<std::int64_t>(status.st_size), status.st_mtim, status.st_dev,
          status.st_ino};
}

bool sameFile(const FileInfo& chosen, const struct stat& now) {
  // Nanoseconds are compared too, so an edit of the same length within the same second can still
  // be noticed.
  return chosen.device == now.st_dev && chosen.inode == now.st_ino &&
         chosen.size == static_cast<std::int64_t>(now.st_size) &&
         chosen.modified.tv_sec == now.st_mtim.tv_sec &&
         chosen.modified.tv_nsec == now.st_mtim.tv_nsec;
}

}  // namespace

Expected<Attachment> selectFile(Uploads& uploads, const std::filesystem::path& path) {
  struct stat status;
  std::string name = path.filename().string();
  // stat comes first because the mode is only filled in when it succeeds. It follows links, so
  // size and identity are the target's while the name is the link's own.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || name.empty() ||
      name.find_first_of("\r\n") != std::string::npos) {
    return fail("Choose a regular file with a single-line name");
  }
  std::string id = newId();
  Selection selection{path, infoOf(status, name)};
  uploads.store(id, selection);
  return Attachment{id, name, selection.info.size};
}

std::expected<FileDescriptor, OpenFailure> openSelection(const Selection& selection) {
  FileDescriptor file(::open(selection.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(OpenFailure::CannotOpen);
  struct stat status;
  // Checking the open descriptor instead of the path ensures that the file compared is the one
  // returned, even if the path is replaced in between.
  if (::fstat(file.get(), &status) != 0) return std::unexpected(OpenFailure::CannotOpen);
  if (!sameFile(selection.info, status)) return std::unexpected(OpenFailure::Changed);
  return file;
}

std::expected<std::string, OpenFailure> readSelection(const Selection& selection,
                                                      std::size_t budget) {
  auto file = openSelection(selection);
  if (!file) return std::unexpected(file.error());
  // One byte past the budget tells a file that is too long.
  std::string bytes(budget + 1, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::read(file->get(), bytes.data() + filled, bytes.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(OpenFailure::CannotRead);
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

Expected<std::string> readTextFile(const Selection& selection, std::size_t budget) {
  auto text = readSelection(selection, budget);
  if (!text && text.error() == OpenFailure::Changed) return fail("Text file changed. Reselect it");
  if (!text && text.error() == OpenFailure::CannotOpen) return fail("Reselect the text file");
  constexpr const char* kUnusable = "Use UTF-8 text files totalling up to 2 MiB";
  if (!text) return fail(kUnusable);
  if (text->size() > budget || text->find('\0') != std::string::npos || !isValidUtf8(*text)) {
    return fail(kUnusable);
  }
  return std::move(*text);
}

}  // namespace vantrel
