#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/Ref.h"

namespace ge {
class Scheduler;
}

namespace KyUI {

class KyNotificationData;

/// The process-wide message hub. Any thread posts (sender, integer message id, payload,
/// scope); the observers' callbacks run on the main thread at a later tick of the centre.
///
/// A post queues one delivery for every registration whose message id matches, whose
/// target is not the sender, whose sender filter is null or the sender, and whose scope id
/// equals the post's scope id (the scope node's object id, 0 for none, on both sides).
/// Each tick first hands out every immediate delivery pending at its start, then the
/// oldest queued delivery: queued deliveries reach observers one per frame in posting
/// order, immediate ones all in the next frame. Deliveries posted during a tick wait for
/// the next one. The payload is retained by each delivery until it has run or died.
///
/// Threads: the post and cancel operations may be called from any thread. Registration
/// and removal normally run on the main thread; when removal comes from another thread
/// it waits until a callback that is running has returned, so that once removeObserver
/// has returned no delivery to a removed registration begins. The main thread therefore
/// must not, inside a callback, wait for a thread that is itself removing observers.
class KyNotificationCenter : public ge::Ref {
 public:
  /// Callback of an observer: (sender or null, message id, payload or null).
  using Callback = std::function<void(ge::Ref* sender, int messageId, KyNotificationData* data)>;

  /// The centre, created on first use (from any thread).
  static KyNotificationCenter* getInstance();
  /// Detaches the centre from its scheduler and releases it; pending payloads are
  /// released. Main thread, at shut-down.
  static void destroyInstance();

  /// Makes the centre tick as a timer of the scheduler (interval 0), replacing an earlier
  /// attachment; null only detaches. Main thread. setMainScheduler calls it.
  void attachScheduler(ge::Scheduler* scheduler);

  /// One notification tick (the scheduler's timer calls it). Main thread.
  void tick(float dt);

  /// Registers a callback for one message id unless a registration with the same target,
  /// scope, message id and sender filter exists.
  /// @param target [in] the observing object; its own posts do not reach it. Not retained.
  /// @param scope [in] scope node or null; only posts with the same scope id reach the
  ///              registration. Not retained.
  /// @param senderFilter [in] null, or the only sender whose posts reach it.
  /// @return false when an identical registration exists or the callback is empty.
  bool addObserver(ge::Ref* target, ge::Ref* scope, Callback callback, int messageId,
                   ge::Ref* senderFilter);

  /// Removes every registration whose target or scope node is the object; their pending
  /// deliveries die (are dropped without running). Null does nothing.
  void removeObserver(ge::Ref* object);
  /// Removes the target's registrations for one message id; their pending deliveries die.
  void removeObserverForMessage(int messageId, ge::Ref* target);

  /// Queues one delivery per matching registration (none when nothing matches; the data
  /// is then not retained). The poster may release its own reference right after.
  /// @param scope [in] reduced to its object id (0 when null).
  void postNotification(ge::Ref* sender, int messageId, KyNotificationData* data, ge::Ref* scope,
                        bool immediate);
  /// The same with the scope given as an object id.
  void postNotificationToScope(ge::Ref* sender, int messageId, KyNotificationData* data,
                               int scopeId, bool immediate);

  /// Post a new KyNotificationData carrying the value.
  void postIntNotification(ge::Ref* sender, int messageId, int value, ge::Ref* scope,
                           bool immediate);
  void postFloatNotification(ge::Ref* sender, int messageId, float value, ge::Ref* scope,
                             bool immediate);
  /// The same as above with the value last.
  void postFloatNotification(ge::Ref* sender, int messageId, ge::Ref* scope, bool immediate,
                             float value);
  void postStringNotification(ge::Ref* sender, int messageId, const std::string& text,
                              ge::Ref* scope, bool immediate);
  void postObjectIdNotification(ge::Ref* sender, int messageId, int objectId, ge::Ref* scope,
                                bool immediate);
  void postPointerNotification(ge::Ref* sender, int messageId, void* pointer, ge::Ref* scope,
                               bool immediate);

  /// Kills every pending delivery with that sender, message id and scope id.
  void cancelNotification(ge::Ref* sender, int messageId, ge::Ref* scope);
  /// The same, limited to what was posted since the last tick.
  void cancelPostedThisFrame(ge::Ref* sender, int messageId, ge::Ref* scope);
  /// Kills every pending delivery to a registration of the target; registrations stay.
  void cancelNotificationsTo(ge::Ref* target);

  /// Pending deliveries (immediate and queued), for tests and diagnostics.
  std::size_t getPendingCount() const;
  /// Whether a post of the message id with that scope (null: unscoped) would reach any
  /// registration now; posters of payloads their observers own ask first.
  bool hasObservers(int messageId, ge::Ref* scope = nullptr) const;

  /// Sees every post as it is made (sender, id, payload, scope id, immediate flag), on the
  /// posting thread and under the centre's lock: it must not post or register. For test
  /// recorders; empty removes it.
  using PostTap = std::function<void(ge::Ref* sender, int messageId, KyNotificationData* data,
                                     int scopeId, bool immediate)>;
  void TEST_setPostTap(PostTap tap);

  KyNotificationCenter(const KyNotificationCenter&) = delete;
  KyNotificationCenter& operator=(const KyNotificationCenter&) = delete;

 private:
  struct Observer;
  struct Delivery;

  KyNotificationCenter();
  ~KyNotificationCenter() override;

  void queueDeliveries(ge::Ref* sender, int messageId, KyNotificationData* data, int scopeId,
                       bool immediate);
  void postNewData(ge::Ref* sender, int messageId, ge::Ref* scope, bool immediate,
                   const std::function<void(KyNotificationData*)>& fill);
  // Drops (releasing their data) or kills the pending deliveries that match.
  void killDeliveries(const std::function<bool(const Delivery&)>& match);
  void removeObservers(const std::function<bool(const Observer&)>& match);

  // Held while callbacks run; removal takes it so it never overlaps a callback.
  std::recursive_mutex dispatchMutex_;

  // Guards everything below and every retain/release of payloads.
  mutable std::recursive_mutex mutex_;
  std::unordered_map<int, std::vector<std::shared_ptr<Observer>>> observers_;  // by id
  // How many observers have each object as their target or scope: removing the observers
  // of an object that has none (every node's cleanup asks) reads no list.
  std::unordered_map<const ge::Ref*, int> named_;
  std::deque<Delivery> immediate_;
  std::deque<Delivery> queued_;
  std::vector<Delivery> batch_;  // the deliveries of the running tick
  unsigned frame_ = 0;           // counts ticks; posts remember it
  bool ticking_ = false;

  ge::Scheduler* scheduler_ = nullptr;  // main thread only
  PostTap tap_;                          // guarded by mutex_
};

}  // namespace KyUI
