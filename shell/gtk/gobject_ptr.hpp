#pragma once

#include <glib-object.h>
#include <utility>

namespace yanchu::gtk {

// Owns one reference to a GObject and drops it when it goes.
template <class T> class GObjectPtr {
  public:
    GObjectPtr() = default;
    // Takes over a reference the caller already owns (a "transfer full" return value).
    explicit GObjectPtr(T* owned) : object_(owned) {}
    GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
        if (object_) g_object_ref(object_);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectPtr() {
        if (object_) g_object_unref(object_);
    }

    static GObjectPtr ref(T* borrowed) {
        if (borrowed) g_object_ref(borrowed);
        return GObjectPtr(borrowed);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

} // namespace yanchu::gtk
