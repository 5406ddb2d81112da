// An owned reference to a GObject, dropped when it dies.
//
//   GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
//   auto kept = GObjectPtr<WebKitURISchemeRequest>::share(request);
#pragma once

#include <glib-object.h>

#include <utility>

namespace vantrel {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns (a new object, or one it ref'd).
  explicit GObjectPtr(T* owned) : object_(owned) {}
  // Adds a reference of its own to an object someone else owns.
  static GObjectPtr share(T* borrowed) {
    if (borrowed != nullptr) g_object_ref(borrowed);
    return GObjectPtr(borrowed);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() { reset(); }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_ != nullptr) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

}  // namespace vantrel
