// Changes made to a folder's files by anyone (a git pull, an editor, another
// window), seen through Linux inotify: every subfolder is watched, new ones
// as they appear; git's own folder and temporary files are left out.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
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

  // What changed since the last take(), which forgets it: the paths
  // relative to the folder, a folder's ending in "/" (whatever is under it
  // may have changed), or everything where the kernel dropped events.
  struct Changes {
    bool everything = false;
    std::set<std::string, std::less<>> paths;
  };
  bool changed() const { return changed_; }
  Changes take();

 private:
  FolderWatch(std::filesystem::path root, FileDescriptor inotify, FileDescriptor stop)
      : root_(std::move(root)), inotify_(std::move(inotify)), stop_(std::move(stop)) {}
  void add(const std::filesystem::path& folder);
  void run();

  const std::filesystem::path root_;
  FileDescriptor inotify_;
  FileDescriptor stop_;                           // an eventfd that ends run()
  std::map<int, std::filesystem::path> watched_;  // run()'s alone once started
  std::mutex mu_;
  Changes changes_;  // guarded by mu_
  std::atomic<bool> changed_ = false;
  std::thread thread_;
};

}  // namespace vantrel
