#pragma once
#include <mutex>
#include <string>
#include <vector>

namespace rzImageSDK {

class rzObject;

/// The process-wide registry of shared objects (the series readers), listed under their
/// names. Any thread; lookups return objects without retaining them, so an object found
/// stays valid only while it is listed (remove on the thread that uses it).
class rzSharedObjects {
 public:
  static rzSharedObjects* getInstance();
  /// Releases every listed object and deletes the registry (shut-down).
  static void destroyInstance();

  /// Adds and retains the object unless it is listed already (or null).
  void addObject(rzObject* object);
  /// The first listed object whose name is `name`, or null.
  rzObject* findObject(const std::string& name);
  /// Removes and releases the first object listed under `name`; nothing when none.
  void removeObject(const std::string& name);
  /// Removes and releases every object.
  void removeAllObjects();
  int getCount();

  rzSharedObjects(const rzSharedObjects&) = delete;
  rzSharedObjects& operator=(const rzSharedObjects&) = delete;

 private:
  rzSharedObjects();
  ~rzSharedObjects();

  std::mutex mutex_;
  std::vector<rzObject*> objects_;  // retained; guarded by mutex_
};

}  // namespace rzImageSDK
