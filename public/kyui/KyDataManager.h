#pragma once
#include <map>
#include <string>

namespace ge {
class Ref;
}

namespace KyUI {

/// Process-wide store of shared objects by name (retained while stored). The library's
/// end destroys it first. Main thread only.
class KyDataManager {
 public:
  static KyDataManager* getInstance();
  /// Clears the store and deletes the instance; nothing when there is none.
  static void destroyInstance();
  /// Null when there is no instance (does not make one).
  static KyDataManager* peekInstance();

  /// Stores the object (retained) under the name, replacing (and releasing) an earlier
  /// one; a null object removes the name.
  void setObject(const std::string& name, ge::Ref* object);
  /// The object, or null.
  ge::Ref* getObject(const std::string& name) const;
  /// Releases every stored object.
  void clear();

 private:
  KyDataManager() = default;
  ~KyDataManager();
  KyDataManager(const KyDataManager&) = delete;
  KyDataManager& operator=(const KyDataManager&) = delete;

  std::map<std::string, ge::Ref*> objects_;
};

}  // namespace KyUI
