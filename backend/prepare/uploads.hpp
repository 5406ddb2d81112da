// The chosen-file registry: each file the user picks is remembered under a
// fresh ID with what it was at that moment, so a later send can prove it
// still opens the same, unchanged file. Entries are only ever added.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "core/concurrent_map.hpp"
#include "core/error.hpp"
#include "core/file_descriptor.hpp"
#include "core/records.hpp"

namespace vantrel {

struct FileInfo {
  std::string name;  // base name
  std::int64_t size = 0;
  timespec modified{};
  dev_t device = 0;
  ino_t inode = 0;
};

struct Selection {
  std::filesystem::path path;
  FileInfo info;
};

using Uploads = ConcurrentMap<std::string, Selection>;

// Registers the file at `path` (symbolic links followed) and returns its
// attachment. Only regular files with a single-line name are accepted.
Expected<Attachment> selectFile(Uploads& uploads, const std::filesystem::path& path);

enum class OpenFailure { CannotOpen, Changed, CannotRead };

// Opens the selected file and checks that it is the same file as when it
// was chosen (device and inode) with the same size and modification time.
std::expected<FileDescriptor, OpenFailure> openSelection(const Selection& selection);

// The bytes of the selected file, at most `budget` and one more, which
// tells a file that is longer.
std::expected<std::string, OpenFailure> readSelection(const Selection& selection,
                                                      std::size_t budget);

inline constexpr std::size_t kTextFileBudget = 2'097'152;

// The UTF-8 text of a selected text file of at most `budget` bytes.
Expected<std::string> readTextFile(const Selection& selection, std::size_t budget);

}  // namespace vantrel
