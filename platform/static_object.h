// An object built on first use in the library's own static storage and never destroyed.
//
// Threads may still use it while the library's static destructors run, so it must not
// be destroyed with them. Made with `new` it would outlive an unload too, left on the
// heap with nothing pointing to it any more, and a library loaded and unloaded again
// and again would leave one behind each time. In static storage it goes with the
// library's memory instead. Whatever it allocates itself stays on the heap: hold only
// what is empty or inline by the time the library may be unloaded.
#ifndef ZIDIDIRERA_PLATFORM_STATIC_OBJECT_H_
#define ZIDIDIRERA_PLATFORM_STATIC_OBJECT_H_

#include <new>
#include <utility>

namespace platform {

// For a function-local static: `static platform::StaticObject<T> object;` then `*object`.
template <typename T>
class StaticObject {
 public:
  template <typename... Args>
  explicit StaticObject(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  StaticObject(const StaticObject&) = delete;
  StaticObject& operator=(const StaticObject&) = delete;

  T& operator*() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() noexcept { return &**this; }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform

#endif  // ZIDIDIRERA_PLATFORM_STATIC_OBJECT_H_
