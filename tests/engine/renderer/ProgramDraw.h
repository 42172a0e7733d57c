#pragma once
#include <functional>
#include <map>
#include <string>

// A test stand-in for the director's event dispatcher: custom listeners registered
// through the director link, and the configuration's event dispatch delivered to them.
namespace zxtest {

class TestEventDispatcher {
 public:
  /// Installs the listener hooks in the director link and the configuration's dispatch.
  static void install();
  /// Removes both and forgets the listeners.
  static void uninstall();
  static size_t listenerCount();
};

}  // namespace zxtest
