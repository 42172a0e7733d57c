#pragma once

#include <atomic>
#include <cstdint>

namespace ge {

/// Base of every shared object. The count starts at 1; `release` deletes the
/// object when it drops to 0. `autorelease` hands one reference to the calling
/// thread's pool (a registered worker's own pool, otherwise the main pool).
///
/// Threads: the count is atomic, but an object is still owned by one thread
/// at a time; a producer retains before handing an object over (for example
/// through the scheduler's main-thread queue) and the consumer releases it.
/// An object autoreleased on a registered worker leaves that worker's pool at
/// its first retain, so clearing the worker's pool never destroys it.
class Ref {
 public:
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  virtual ~Ref();

  void retain();
  /// Drops one reference; deletes the object when it held the last one.
  void release();
  /// Hands one reference to the current thread's pool. @return this.
  Ref* autorelease();

  unsigned int getReferenceCount() const;
  /// Process-unique serial number, starting at 1.
  int getObjectID() const { return id_; }
  /// True when other is not null and has this object's id.
  bool isSameObject(const Ref* other) const;

 protected:
  Ref();

 private:
  const int id_;
  std::atomic<unsigned int> referenceCount_{1};
  // Cleared by the first retain of an object autoreleased off the main thread.
  std::atomic<bool> firstRetainPending_{true};
  // Cleared when the object is autoreleased on a thread other than the main one.
  std::atomic<bool> mainThread_{true};

 public:
  // Script binding, untouched unless a script engine is installed.
  unsigned int scriptId_;
  int luaID_ = 0;
  void* scriptObject_ = nullptr;
};

}  // namespace ge
