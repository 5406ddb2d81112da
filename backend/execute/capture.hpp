// Response capture: the body is read with a fixed memory bound (2 MiB and
// one byte); the rest streams into an unlinked temporary file. The whole
// body stays held for saving under a download ID; the first 2 MiB are shown
// as text unless the body is binary or an image.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/concurrent_map.hpp"
#include "core/error.hpp"
#include "core/file_descriptor.hpp"
#include "core/records.hpp"
#include "prepare/http_request.hpp"

namespace vantrel {

inline constexpr std::size_t kShownBodyBytes = 2'097'152;
inline constexpr std::size_t kMemoryBodyBytes = kShownBodyBytes + 1;
inline constexpr std::int64_t kMaxImageBytes = 12'582'912;
// The most one held response may take on disk; less where that would leave
// under kKeptFreeBytes free in the temporary folder.
inline constexpr std::int64_t kMaxHeldBytes = std::int64_t{4} << 30;
inline constexpr std::int64_t kKeptFreeBytes = std::int64_t{1} << 30;

// A captured response body, kept for saving until released.
class HeldResponse {
 public:
  // Bytes from `offset` into `buffer`; fewer at the end of the body.
  Expected<std::size_t> readAt(std::int64_t offset, std::span<char> buffer) const;
  // Exactly `buffer.size()` bytes from `offset`; an error if the body ends first.
  Expected<void> readExactly(std::int64_t offset, std::span<char> buffer) const;
  std::int64_t size() const { return size_; }
  const std::string& name() const { return name_; }
  // The file that holds the body, or -1 while it is in memory.
  int fileDescriptor() const { return file_ ? file_.get() : -1; }

 private:
  friend class BodySink;
  friend class WholeBody;
  std::string memory_;   // the whole body while it fits in memory
  FileDescriptor file_;  // the whole body once it does not
  std::int64_t size_ = 0;
  std::string name_;
};

using Downloads = ConcurrentMap<std::string, std::shared_ptr<HeldResponse>>;

// Room on the temporary folder's disk, claimed ahead of writing. Every
// held response and pretty form claims from one budget as its file grows,
// so that together they keep kKeptFreeBytes free: what others have claimed
// and not yet written counts as taken.
class DiskClaim {
 public:
  DiskClaim() = default;
  DiskClaim(DiskClaim&& other) noexcept;
  DiskClaim& operator=(DiskClaim&& other) noexcept;
  ~DiskClaim() { release(); }

  // Room for the file `fd` to grow to `size` bytes; false when that would
  // leave less than kKeptFreeBytes free.
  bool cover(int fd, std::int64_t size);
  // Gives back what is claimed and not yet counted as written.
  void release();

 private:
  std::int64_t covered_ = 0;
  std::int64_t held_ = 0;
};

class BackgroundWriter;

// Receives a response body as it arrives. Past 2 MiB the bytes go to the
// temporary file through a writer thread in large blocks, so receiving and
// writing overlap.
class BodySink {
 public:
  explicit BodySink(std::int64_t maxHeldBytes = kMaxHeldBytes);
  BodySink(BodySink&&) noexcept;
  BodySink& operator=(BodySink&&) noexcept;
  ~BodySink();
  // Takes the next bytes; false (with error()) when the temporary file
  // fails or the body grows past the limit.
  bool write(std::string_view bytes);
  const std::optional<Error>& error() const { return error_; }
  std::int64_t size() const { return held_->size_; }

  // Fills the capture fields of `result` (Body, Binary, Truncated, Bytes,
  // Image, Filename, DownloadID) and registers the held body in `downloads`.
  Expected<void> finish(const HttpHeaders& headers, Result& result, Downloads& downloads);

 private:
  // Takes the writer's error after a failed write.
  bool stopWriting();

  std::shared_ptr<HeldResponse> held_;
  std::string head_;  // the first 2 MiB and one byte
  std::unique_ptr<BackgroundWriter> writer_;
  DiskClaim room_;
  std::int64_t limit_;
  std::optional<Error> error_;
};

// A temporary file that exists only as long as it is open.
Expected<FileDescriptor> unlinkedTemporaryFile();
// Writes all of `bytes` to a response file.
Expected<void> writeAll(int fd, std::string_view bytes);

// The suggested file name: the Content-Disposition file name when it is
// safe, else "response" and an extension for the media type.
std::string filename(const HttpHeaders& headers, std::string_view mediaType);

// "Response larger than 4.0 GiB, the limit for one held response", for the
// limit in bytes.
std::string heldLimitMessage(std::int64_t limit);

// The media type of a Content-Type value, lower case without parameters;
// empty when it does not parse.
std::string mediaTypeOf(std::string_view contentType);

}  // namespace vantrel
