#pragma once
#include <memory>
#include <string>

namespace KyUI {
class KyDBUtil;
}

/// Usage statistics: one row per event (type, time, value) in "statDB" of the data folder.
///
/// Threads: main thread.
class statApplication {
 public:
  static statApplication* getInstance();
  /// The instance when there is one; never creates it (for code that may run at shut-down).
  static statApplication* current();
  static void destroyInstance();

  /// Stores one event with the current time; false when the database is not open.
  bool addEvent(int type, const std::string& value);
  /// Events stored so far (for the upload and the tests).
  int eventCount();
  /// The stored events as a JSON array of {"type", "time", "value"}; `lastId` gets the
  /// newest row's id (0 when there is none).
  std::string eventsAsJson(long long* lastId);
  /// Removes the events up to the row id (those the service took).
  void removeEventsUpTo(long long lastId);

  /// Added to every event type on this platform.
  static constexpr int kPlatformOffset = 0;

  ~statApplication();

 private:
  statApplication();
  bool open(const std::string& path);
  std::unique_ptr<KyUI::KyDBUtil> db_;
  bool opened_ = false;
};
