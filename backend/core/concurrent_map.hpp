// A map that many threads read and write without a lock of their own, for
// the Client's in-memory tables (trusted origins, cookie jars, shared
// credentials, chosen files, held responses).
//
//   ConcurrentMap<std::string, Upload> uploads;
//   uploads.store(id, upload);
//   if (auto upload = uploads.load(id)) ...
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace vantrel {

template <class Key, class Value, class Compare = std::less<>>
class ConcurrentMap {
 public:
  std::optional<Value> load(const auto& key) const {
    std::shared_lock lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  void store(Key key, Value value) {
    std::unique_lock lock(mutex_);
    entries_.insert_or_assign(std::move(key), std::move(value));
  }

  // Returns the value already stored under `key`, or stores `value` and
  // returns it; the second member says whether it was already there.
  std::pair<Value, bool> loadOrStore(Key key, Value value) {
    std::unique_lock lock(mutex_);
    auto [position, inserted] = entries_.try_emplace(std::move(key), std::move(value));
    return {position->second, !inserted};
  }

  std::optional<Value> loadAndDelete(const auto& key) {
    std::unique_lock lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    std::optional<Value> value(std::move(found->second));
    entries_.erase(found);
    return value;
  }

  bool erase(const auto& key) {
    std::unique_lock lock(mutex_);
    auto found = entries_.find(key);
    if (found == entries_.end()) return false;
    entries_.erase(found);
    return true;
  }

  // Calls visit(key, value) on a snapshot, so `visit` may use the map.
  template <class Visit>
  void forEach(Visit&& visit) const {
    std::map<Key, Value, Compare> snapshot;
    {
      std::shared_lock lock(mutex_);
      snapshot = entries_;
    }
    for (const auto& [key, value] : snapshot) visit(key, value);
  }

  std::size_t size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<Key, Value, Compare> entries_;
};

}  // namespace vantrel
