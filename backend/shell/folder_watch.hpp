// Changes made to a folder's files by anyone (a git pull, an editor, another
// window), seen through Linux inotify: every subfolder is watched, new ones
// as they appear; git's own folder and temporary files are left out.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "core/file_descriptor.hpp"

namespace vantrel {

class FolderWatch {
 public:
  static Expected<std::unique_ptr<FolderWatch>> start(const std::filesystem::path& folder);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Whether a file changed since the last take(), which forgets it.
  bool changed() const { return changed_; }
  bool take() { return changed_.exchange(false); }

 private:
  FolderWatch(FileDescriptor inotify, FileDescriptor stop)
      : inotify_(std::move(inotify)), stop_(std::move(stop)) {}
  void add(const std::filesystem::path& folder);
  void run();

  FileDescriptor inotify_;
  FileDescriptor stop_;  // an eventfd that ends run()
  std::map<int, std::filesystem::path> watched_;
  std::atomic<bool> changed_ = false;
  std::thread thread_;
};

}  // namespace vantrel
