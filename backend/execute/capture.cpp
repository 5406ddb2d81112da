#include "execute/capture.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "core/ids.hpp"
#include "core/text.hpp"
#include "execute/sniff.hpp"

namespace vantrel {
namespace {

// Reads errno, so it must be called right after the failed system call, before anything else can
// change it.
Error systemError(std::string_view what) {
  return Error(std::string(what) + ": " + std::strerror(errno));
}

// Path.Base of a slash-separated name.
std::string lastElement(std::string name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.empty()) return ".";
  if (name == "/") return name;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name. "a/b//"
  // has become "a/b" by now and gives "b".
  return name.substr(name.rfind('/') + 1);
}

}  // namespace

// write() may take fewer bytes than offered, so the loop drops what was taken and offers the rest.
Expected<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return fail(systemError("write response file"));
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// With its name removed at once, the file lives only as long as its descriptor, and the system
// frees the space even after a crash. mkostemp writes the real name into pattern, which unlink
// then uses.
Expected<FileDescriptor> unlinkedTemporaryFile() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vantrel-response-XXXXXX").string();
  FileDescriptor file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!file) return fail(systemError("create response file"));
  if (::unlink(pattern.c_str()) != 0) return fail(systemError("unlink response file"));
  return file;
}

// Returns 0 at or past the end and may return less than asked for. With a size of 10, offset 8 and
// a buffer of 5, only 2 bytes are wanted. readExactly() is the one that loops until the buffer is
// full.
Expected<std::size_t> HeldResponse::readAt(std::int64_t offset, std::span<char> buffer) const {
  if (offset >= size_) return 0;
  std::size_t wanted = static_cast<std::size_t>(
      std::min<std::int64_t>(size_ - offset, static_cast<std::int64_t>(buffer.size())));
  if (!file_) {
    if (!memory_.empty() || size_ == 0) {
      std::memcpy(buffer.data(), memory_.data() + offset, wanted);
      return wanted;
    }
    return fail("read response file: file already closed");
  }
  while (true) {
    // pread takes its own offset and leaves the file position alone, so several readers can share
    // the descriptor.
    ssize_t got = ::pread(file_.get(), buffer.data(), wanted, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(systemError("read response file"));
    return static_cast<std::size_t>(got);
  }
}

Expected<void> HeldResponse::readExactly(std::int64_t offset, std::span<char> buffer) const {
  for (std::size_t got = 0; got < buffer.size();) {
    std::size_t read = TRY(readAt(offset + static_cast<std::int64_t>(got), buffer.subspan(got)));
    if (read == 0) return fail("read response file: the body ended early");
    got += read;
  }
  return {};
}

std::string mediaTypeOf(std::string_view contentType) {
  auto media = parseMediaType(contentType);
  return media ? media->type : std::string();
}

std::string filename(const HttpHeaders& headers, std::string_view mediaType) {
  if (auto disposition = headers.get("Content-Disposition")) {
    if (auto media = parseMediaType(*disposition)) {
      if (auto given = media->params.find("filename"); given != media->params.end()) {
        std::string name = given->second;
        std::replace(name.begin(), name.end(), '\\', '/');
        name = lastElement(name);
        // The leading dot test also refuses "..", and the "." that lastElement gives for an empty
        // name. The length 4 is spelled out because the set contains a NUL, which would otherwise
        // end it after two characters.
        if (!name.empty() && !name.starts_with('.') && name != "/" && name.size() <= 190 &&
            name.find_first_of(std::string_view("\r\n\0:", 4)) == std::string::npos) {
          return name;
        }
      }
    }
  }
  if (mediaType == "image/gif") return "response.gif";
  if (mediaType == "image/png") return "response.png";
  if (mediaType == "image/jpeg") return "response.jpg";
  if (mediaType == "text/plain") return "response.txt";
  if (mediaType == "application/json") return "response.json";
  return "response.bin";
}

// Writes blocks to a file on a thread of its own. At most kQueued blocks
// wait, which bounds memory; the receiver waits when they are all taken.
class BackgroundWriter {
 public:
  static constexpr std::size_t kBlock = 512 * 1024;
  static constexpr std::size_t kQueued = 3;

  explicit BackgroundWriter(int fd) : fd_(fd), thread_([this] { run(); }) {
    block_.reserve(kBlock);
  }
  // Destroying a thread that is still joinable ends the program, so the destructor closes too; a
  // second close() only reports the stored error.
  ~BackgroundWriter() { (void)close(); }

  // False once a write has failed.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      std::size_t room = kBlock - block_.size();
      block_.append(bytes.substr(0, room));
      bytes.remove_prefix(std::min(room, bytes.size()));
      if (block_.size() == kBlock && !submit()) return false;
    }
    return true;
  }

  // Writes what is left and stops the thread; the first write error, if any.
  Expected<void> close() {
    if (thread_.joinable()) {
      if (!block_.empty()) submit();
      {
        std::lock_guard lock(mutex_);
        closing_ = true;
      }
      changed_.notify_all();
      thread_.join();
    }
    std::lock_guard lock(mutex_);
    if (error_) return fail(*error_);
    return {};
  }

 private:
  bool submit() {
    std::unique_lock lock(mutex_);
    // An error ends the wait as well, so the receiver learns of it without waiting for room.
    changed_.wait(lock, [&] { return queue_.size() < kQueued || error_; });
    if (error_) return false;
    queue_.push_back(std::move(block_));
    if (spare_.empty()) {
      block_ = std::string();
    } else {
      block_ = std::move(spare_.back());
      spare_.pop_back();
    }
    // A block from spare_ still holds the bytes already written. Clearing keeps its capacity, so
    // the buffers are reused and at most five exist: one filling, three queued, one being written.
    block_.clear();
    block_.reserve(kBlock);
    changed_.notify_all();
    return true;
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
      // Reached with closing_ set and nothing queued, so blocks submitted before close() are still
      // handled.
      if (queue_.empty()) return;
      std::string block = std::move(queue_.front());
      queue_.pop_front();
      bool failed = error_.has_value();  // after a failure, blocks are dropped
      // The lock is released during the disk write, so the receiver can go on queueing blocks.
      lock.unlock();
      auto written = failed ? Expected<void>() : writeAll(fd_, block);
      lock.lock();
      if (!written && !error_) error_ = written.error();
      spare_.push_back(std::move(block));
      changed_.notify_all();
    }
  }

  int fd_;
  std::string block_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  std::optional<Error> error_;
  bool closing_ = false;
  // Declared last because the thread starts in the constructor and run() uses the members above at
  // once.
  std::thread thread_;
};

namespace {

std::mutex diskMutex;
std::int64_t diskClaimed = 0;  // under diskMutex
// A file claims room this much at a time, so that the disk is asked
// rarely; the last claims of a nearly full disk are smaller.
constexpr std::int64_t kClaimSlice = std::int64_t{64} << 20;

}  // namespace

DiskClaim::DiskClaim(DiskClaim&& other) noexcept
    : covered_(std::exchange(other.covered_, 0)), held_(std::exchange(other.held_, 0)) {}

DiskClaim& DiskClaim::operator=(DiskClaim&& other) noexcept {
  if (this != &other) {
    release();
    covered_ = std::exchange(other.covered_, 0);
    held_ = std::exchange(other.held_, 0);
  }
  return *this;
}

bool DiskClaim::cover(int fd, std::int64_t size) {
  if (size <= covered_) return true;
  std::lock_guard lock(diskMutex);
  // What was claimed before is written by now (but for a few blocks on
  // their way), and shows in the disk's free space.
  diskClaimed -= std::exchange(held_, 0);
  struct statvfs disk;
  if (::fstatvfs(fd, &disk) != 0) return false;
  auto free = static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
  std::int64_t room = free - diskClaimed - kKeptFreeBytes;
  std::int64_t needed = size - covered_;
  if (room < needed) return false;
  // At most half of what is left, so that others growing beside it get some.
  held_ = std::min(std::max(needed, kClaimSlice), std::max(needed, room / 2));
  diskClaimed += held_;
  covered_ += held_;
  return true;
}

void DiskClaim::release() {
  if (held_ == 0) return;
  std::lock_guard lock(diskMutex);
  diskClaimed -= std::exchange(held_, 0);
}

std::string heldLimitMessage(std::int64_t limit) {
  constexpr double kMiB = 1 << 20;
  char size[32];
  if (limit >= std::int64_t{1} << 30) {
    std::snprintf(size, sizeof size, "%.1f GiB", static_cast<double>(limit) / (kMiB * 1024));
  } else {
    std::snprintf(size, sizeof size, "%.0f MiB", static_cast<double>(limit) / kMiB);
  }
  return std::string("Response larger than ") + size + ", the limit for one held response";
}

BodySink::BodySink(std::int64_t maxHeldBytes)
    : held_(std::make_shared<HeldResponse>()), limit_(maxHeldBytes) {}
// These are defined here, where BackgroundWriter is complete, as the unique_ptr to it needs.
BodySink::BodySink(BodySink&&) noexcept = default;
BodySink& BodySink::operator=(BodySink&&) noexcept = default;
BodySink::~BodySink() = default;

bool BodySink::write(std::string_view bytes) {
  if (error_) return false;
  held_->size_ += static_cast<std::int64_t>(bytes.size());
  if (!held_->file_) {
    std::size_t room = kMemoryBodyBytes - head_.size();
    head_.append(bytes.substr(0, room));
    bytes.remove_prefix(std::min(room, bytes.size()));
    if (bytes.empty() && head_.size() < kMemoryBodyBytes) return true;
    // Past 2 MiB: the whole body moves to the file, the head stays for the view.
    auto file = unlinkedTemporaryFile();
    if (!file) {
      error_ = file.error();
      return false;
    }
    held_->file_ = std::move(*file);
    // A body may not fill the disk: it keeps kKeptFreeBytes free.
    if (struct statvfs disk; ::fstatvfs(held_->file_.get(), &disk) == 0) {
      auto free =
          static_cast<std::int64_t>(disk.f_bavail) * static_cast<std::int64_t>(disk.f_frsize);
      limit_ = std::min(limit_, std::max<std::int64_t>(free - kKeptFreeBytes, kMemoryBodyBytes));
    }
    ::posix_fadvise(held_->file_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    writer_ = std::make_unique<BackgroundWriter>(held_->file_.get());
    if (!writer_->write(head_)) return stopWriting();
  }
  if (held_->size_ > limit_) {
    (void)writer_->close();
    error_ = Error(heldLimitMessage(limit_));
    return false;
  }
  // Room is claimed as the body grows: bodies that arrive side by side
  // share what the disk can spare.
  if (!room_.cover(held_->file_.get(), held_->size_)) {
    (void)writer_->close();
    room_.release();
    error_ = Error(heldLimitMessage(held_->size_ - static_cast<std::int64_t>(bytes.size())));
    return false;
  }
  return writer_->write(bytes) || stopWriting();
}

// Closing joins the thread, so the error is final when it is read. The result is false so that
// write() can return it directly.
bool BodySink::stopWriting() {
  auto closed = writer_->close();
  error_ = closed ? Error("write response file: stopped") : closed.error();
  return false;
}

Expected<void> BodySink::finish(const HttpHeaders& headers, Result& result, Downloads& downloads) {
  if (error_) return fail(*error_);
  if (writer_) {
    auto closed = writer_->close();
    writer_.reset();
    room_.release();
    if (!closed) return fail(closed.error());
  }
  bool truncated = held_->size_ > static_cast<std::int64_t>(kShownBodyBytes);
  if (!held_->file_) held_->memory_ = std::move(head_);
  std::string_view text(held_->file_ ? head_ : held_->memory_);
  if (truncated) text = text.substr(0, kShownBodyBytes);

  std::string mediaType = mediaTypeOf(headers.get("Content-Type").value_or(""));
  std::string sniffed = mediaTypeOf(sniffContentType(text));
  if (mediaType.empty() || mediaType == "application/octet-stream") mediaType = sniffed;
  held_->name_ = filename(headers, mediaType);
  result.Filename = held_->name_;
  result.Bytes = held_->size_;
  result.Truncated = truncated;
  if (truncated) {
    // Cut back to a character boundary, by at most 4 bytes.
    while (text.size() > kShownBodyBytes - 4 && !isValidUtf8(text)) text.remove_suffix(1);
  }
  result.Binary = !isValidUtf8(text) || text.find('\0') != std::string_view::npos;
  if (sniffed == "image/png" || sniffed == "image/jpeg" || sniffed == "image/gif") {
    result.Binary = true;
    if (held_->size_ <= kMaxImageBytes) {
      std::string whole(static_cast<std::size_t>(held_->size_), '\0');
      auto read = held_->readAt(0, whole);
      auto size = read && *read == whole.size() ? imageSize(sniffed, whole) : std::nullopt;
      if (size && size->width >= 1 && size->width <= 16384 && size->height >= 1 &&
          size->height <= 16384 && size->width * size->height <= 32'000'000) {
        result.Image = "data:" + sniffed + ";base64," + base64Encode(whole);
      }
    }
  }
  if (!result.Binary) result.Body = std::string(text);
  result.DownloadID = newId();
  downloads.store(result.DownloadID, held_);
  return {};
}

}  // namespace vantrel
