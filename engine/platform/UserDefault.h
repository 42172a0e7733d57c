#pragma once
#include <mutex>
#include <string>

#include "engine/base/Data.h"
#include "engine/platform/PropertyList.h"

namespace ge {

/// Persistent typed settings.
///
/// The store is an XML property list, $XDG_CONFIG_HOME/zerbanix/UserDefault.plist, read when
/// the instance is created and written by flush (atomically, mode 0600, so a crash during a
/// flush leaves the previous file). Values keep their type: booleans, integers, reals,
/// strings and data. A getter of another type converts: a stored number reads as its
/// decimal text, a string as its leading number, a data blob counts as missing except for
/// getDataForKey. Strings are kept up to their first NUL byte. Setters never flush by
/// themselves.
///
/// Keys still found in the legacy file "UserDefault.xml" of the caches folder are moved
/// into the store on their first get or set; the legacy file is deleted once it is empty.
///
/// Threads: every operation may be called from any thread (one mutex guards the store and
/// the legacy file).
class UserDefault {
 public:
  static UserDefault* getInstance();
  static void destroyInstance();
  /// The legacy file's path, computed when the instance is created.
  static const std::string& getXMLFilePath();
  static bool xmlFileExists();
  /// Creates nothing on this platform; false.
  static bool createXMLFile();
  /// The store's path; empty when there is no home folder (nothing is then written).
  static std::string getStoreFilePath();

  virtual bool getBoolForKey(const char* key, bool defaultValue);
  virtual int getIntegerForKey(const char* key, int defaultValue);
  virtual float getFloatForKey(const char* key, float defaultValue);
  virtual double getDoubleForKey(const char* key, double defaultValue);
  virtual std::string getStringForKey(const char* key, const std::string& defaultValue);
  virtual Data getDataForKey(const char* key, const Data& defaultValue);

  bool getBoolForKey(const char* key) { return getBoolForKey(key, false); }
  int getIntegerForKey(const char* key) { return getIntegerForKey(key, 0); }
  float getFloatForKey(const char* key) { return getFloatForKey(key, 0.0f); }
  double getDoubleForKey(const char* key) { return getDoubleForKey(key, 0.0); }
  std::string getStringForKey(const char* key) { return getStringForKey(key, std::string()); }
  Data getDataForKey(const char* key) { return getDataForKey(key, Data::Null); }

  virtual void setBoolForKey(const char* key, bool value);
  virtual void setIntegerForKey(const char* key, int value);
  virtual void setFloatForKey(const char* key, float value);
  virtual void setDoubleForKey(const char* key, double value);
  virtual void setStringForKey(const char* key, const std::string& value);
  virtual void setDataForKey(const char* key, const Data& value);

  /// Writes the store to disk now.
  virtual void flush();
  /// Removes the key, then flushes.
  virtual void deleteValueForKey(const char* key);

  virtual ~UserDefault();
  UserDefault(const UserDefault&) = delete;
  UserDefault& operator=(const UserDefault&) = delete;

 private:
  enum class Kind { Bool, Integer, Float, Double, String, Data };

  UserDefault();
  void load();
  bool flushLocked();
  // Moves a legacy entry of the key into the store; true when one was moved.
  bool migrateLegacyKey(const char* key, Kind kind);
  void setNodeLocked(const char* key, PlistNode node);

  std::mutex mutex_;
  const std::string storePath_;
  PlistNode store_;  // a dictionary; guarded by mutex_
};

}  // namespace ge
