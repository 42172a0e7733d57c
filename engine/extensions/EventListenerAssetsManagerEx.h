#pragma once

#include <functional>
#include <string>

#include "engine/base/EventListenerCustom.h"

namespace ge {
namespace extension {

class AssetsManagerEx;
class EventAssetsManagerEx;

/// Receives the events of exactly one assets manager, typed. The id is the manager's event
/// name, LISTENER_ID followed by the manager's address ("%p"): a listener left registered
/// after its manager is gone hears a later manager made at the same address. Does not own
/// the manager; whoever registers it removes it. Engine thread only.
class EventListenerAssetsManagerEx : public EventListenerCustom {
 public:
  /// Prefix of every assets manager's event name.
  static const std::string LISTENER_ID;

  /// @return an autoreleased listener, or null when init fails.
  static EventListenerAssetsManagerEx* create(
      const AssetsManagerEx* manager, const std::function<void(EventAssetsManagerEx*)>& callback);
  ~EventListenerAssetsManagerEx() override;

  /// The base's check, a manager and a callback.
  bool checkAvailable() override;
  EventListenerAssetsManagerEx* clone() override;

  bool init(const AssetsManagerEx* manager,
            const std::function<void(EventAssetsManagerEx*)>& callback);

 protected:
  EventListenerAssetsManagerEx();

 private:
  std::function<void(EventAssetsManagerEx*)> onAssetsManagerExEvent_;
  const AssetsManagerEx* manager_ = nullptr;
};

}  // namespace extension
}  // namespace ge
