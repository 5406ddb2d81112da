/*
 * Streams a request body out of a list of text and file segments, in the order they were added.
 * read serves the segment at current_ and moves on once it is used up, so one call never mixes
 * bytes of two segments and may fill only part of the buffer.
 */
#include "prepare/upload_body.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantrel {

void UploadBody::addText(std::string text) { segments_.emplace_back(Text{std::move(text)}); }

void UploadBody::addFile(FileDescriptor file, std::int64_t size, std::string name) {
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  segments_.emplace_back(FileRegion{std::move(file), size, std::move(name)});
}

Expected<std::size_t> UploadBody::read(std::span<char> buffer) {
  while (current_ < segments_.size()) {
    auto& segment = segments_[current_];
    if (auto* text = std::get_if<Text>(&segment)) {
      // A count of zero is taken as the end of the segment, so the buffer must not be empty.
      std::size_t count = std::min(buffer.size(), text->bytes.size() - text->offset);
      if (count == 0) {
        ++current_;
        continue;
      }
      std::memcpy(buffer.data(), text->bytes.data() + text->offset, count);
      text->offset += count;
      return count;
    }
    auto& region = std::get<FileRegion>(segment);
    if (region.remaining == 0) {
      region.file.reset();
      ++current_;
      continue;
    }
    // The cap keeps a file that has grown from sending more than its stated size: with 10 bytes
    // remaining and a buffer of 4, the reads ask for 4, 4 and 2.
    std::size_t wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(region.remaining, static_cast<std::int64_t>(buffer.size())));
    ssize_t got = ::read(region.file.get(), buffer.data(), wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(region.name + ": " + std::strerror(errno));
    if (got == 0) return fail(region.name + " changed. Reselect it");
    region.remaining -= got;
    return static_cast<std::size_t>(got);
  }
  return 0;
}

void UploadBody::close() {
  for (auto& segment : segments_) {
    if (auto* region = std::get_if<FileRegion>(&segment)) region->file.reset();
  }
}

}  // namespace vantrel
