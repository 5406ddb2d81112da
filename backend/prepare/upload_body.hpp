// The streamed body of multipart and binary requests: in-memory segments
// (part headers, text fields, the closing boundary) and file regions read
// from disk as they are sent, so a large file never sits in memory. It owns
// the files opened for it and closes them when it dies or is closed. It
// cannot be rewound.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/file_descriptor.hpp"

namespace vantrel {

class UploadBody {
 public:
  void addText(std::string text);
  // A region of exactly `size` bytes from the start of `file`; `name` names
  // the file when it turns out shorter than that.
  void addFile(FileDescriptor file, std::int64_t size, std::string name);

  // Fills `buffer` with the next bytes; 0 at the end.
  Expected<std::size_t> read(std::span<char> buffer);
  // Closes every file now instead of when the body dies.
  void close();

  std::size_t segmentCount() const { return segments_.size(); }

 private:
  struct FileRegion {
    FileDescriptor file;
    std::int64_t remaining;
    std::string name;
  };
  struct Text {
    std::string bytes;
    std::size_t offset = 0;
  };
  std::vector<std::variant<Text, FileRegion>> segments_;
  std::size_t current_ = 0;
};

}  // namespace vantrel
