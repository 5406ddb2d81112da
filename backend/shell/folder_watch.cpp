#include "shell/folder_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantrel {
namespace {

constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR;

// Git's own folder and the temporary files of a replacement say nothing of the library.
bool ignored(std::string_view name) {
  return name.starts_with('.') || name.find(".tmp-") != std::string_view::npos;
}

}  // namespace

Expected<std::unique_ptr<FolderWatch>> FolderWatch::start(const std::filesystem::path& folder) {
  FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  FileDescriptor stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!inotify || !stop)
    return fail(std::string("Cannot watch the folder: ") + std::strerror(errno));
  std::unique_ptr<FolderWatch> watch(new FolderWatch(folder, std::move(inotify), std::move(stop)));
  watch->add(folder);
  if (watch->watched_.empty()) return fail("Cannot watch the folder " + folder.string());
  watch->thread_ = std::thread([raw = watch.get()] { raw->run(); });
  return watch;
}

FolderWatch::Changes FolderWatch::take() {
  std::lock_guard lock(mu_);
  changed_ = false;
  return std::exchange(changes_, {});
}

FolderWatch::~FolderWatch() {
  std::uint64_t one = 1;
  // An eventfd takes the write unless its count overflows, which one write cannot.
  [[maybe_unused]] ssize_t woken = ::write(stop_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

void FolderWatch::add(const std::filesystem::path& folder) {
  int wd = ::inotify_add_watch(inotify_.get(), folder.c_str(), kEvents & ~IN_ONLYDIR);
  if (wd < 0) return;
  watched_[wd] = folder;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.is_directory(error) && !ignored(entry.path().filename().string())) {
      add(entry.path());
    }
  }
}

void FolderWatch::run() {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    pollfd ready[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) return;
    if (ready[1].revents != 0) return;
    ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
    std::lock_guard lock(mu_);
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        changes_.everything = true;
        changed_ = true;
        continue;
      }
      std::string_view name = event->len > 0 ? event->name : "";
      auto parent = watched_.find(event->wd);
      if (name.empty() || ignored(name) || parent == watched_.end()) continue;
      std::filesystem::path path = parent->second / std::string(name);
      std::string relative = path.lexically_relative(root_).string();
      if (event->mask & IN_ISDIR) {
        relative += '/';
        // A folder made (or moved in) is watched from now on.
        if (event->mask & (IN_CREATE | IN_MOVED_TO)) add(path);
      }
      changes_.paths.insert(std::move(relative));
      changed_ = true;
    }
  }
}

}  // namespace vantrel
