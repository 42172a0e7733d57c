/*
 * Queues messages from any thread and hands them to matching observers from tick. Posts pass
 * through queueDeliveries, which matches registrations at posting time and adds one delivery for
 * each to immediate_ or queued_; tick moves a share of them into batch_ and runs the callbacks.
 * Removal and cancelling go through killDeliveries, which covers both queues and the running
 * batch. Where both locks are needed, dispatchMutex_ is taken before mutex_. tick holds the first
 * for its whole batch but releases the second around each callback, so other threads can post
 * meanwhile.
 */
#include "public/kyui/KyNotificationCenter.h"

#include <algorithm>
#include <utility>

#include "engine/base/Scheduler.h"
#include "public/kyui/KyNotificationData.h"

namespace KyUI {

namespace {

constexpr const char* kTickKey = "KyNotificationCenter";

std::mutex s_instanceMutex;
KyNotificationCenter* s_instance = nullptr;  // guarded by s_instanceMutex

int scopeIdOf(ge::Ref* scope) { return scope != nullptr ? scope->getObjectID() : 0; }

}  // namespace

// One registration, shared between the list in observers_ and its deliveries, so it outlives its
// removal while a delivery still refers to it.
struct KyNotificationCenter::Observer {
  ge::Ref* target;
  ge::Ref* scope;
  // Taken at registration, so matching a post compares numbers and never reads the scope object.
  int scopeId;
  Callback callback;
  int messageId;
  ge::Ref* senderFilter;
  bool removed = false;  // guarded by the centre's mutex_
};

// One message on its way to one registration. It has no destructor that releases data: moving it
// hands the reference on with the plain pointer, and whoever drops it must release.
struct KyNotificationCenter::Delivery {
  std::shared_ptr<Observer> observer;
  ge::Ref* sender;
  int messageId;
  int scopeId;
  KyNotificationData* data;  // one reference held
  // The value of frame_ at posting time, compared by cancelPostedThisFrame.
  unsigned frame;
  // Set only on entries of batch_; queue entries are erased instead.
  bool dead = false;
};

KyNotificationCenter* KyNotificationCenter::getInstance() {
  std::lock_guard<std::mutex> lock(s_instanceMutex);
  if (s_instance == nullptr) s_instance = new KyNotificationCenter();
  return s_instance;
}

void KyNotificationCenter::destroyInstance() {
  KyNotificationCenter* centre = nullptr;
  {
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    // The pointer is taken out under the lock and the rest happens outside it, so a later
    // getInstance creates a new centre.
    std::swap(centre, s_instance);
  }
  if (centre == nullptr) return;
  centre->attachScheduler(nullptr);
  centre->release();
}

KyNotificationCenter::KyNotificationCenter() = default;

KyNotificationCenter::~KyNotificationCenter() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto* queue : {&immediate_, &queued_}) {
    for (Delivery& d : *queue) {
      if (d.data != nullptr) d.data->release();
    }
    queue->clear();
  }
}

void KyNotificationCenter::attachScheduler(ge::Scheduler* scheduler) {
  // Attaching the same scheduler again must not register a second timer.
  if (scheduler == scheduler_) return;
  // Key and target must be the pair given to schedule, or the old timer would keep ticking.
  if (scheduler_ != nullptr) scheduler_->unschedule(kTickKey, this);
  scheduler_ = scheduler;
  if (scheduler_ != nullptr) {
    scheduler_->schedule([this](float dt) { tick(dt); }, this, 0.0f, false, kTickKey);
  }
}

bool KyNotificationCenter::addObserver(ge::Ref* target, ge::Ref* scope, Callback callback,
                                       int messageId, ge::Ref* senderFilter) {
  if (!callback) return false;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto& list = observers_[messageId];
  for (const auto& o : list) {
    // The callback is not compared: a second registration that differs only in its callback is
    // refused, and the first one stays.
    if (o->target == target && o->scope == scope && o->senderFilter == senderFilter) return false;
  }
  auto observer = std::make_shared<Observer>();
  observer->target = target;
  observer->scope = scope;
  observer->scopeId = scopeIdOf(scope);
  observer->callback = std::move(callback);
  observer->messageId = messageId;
  observer->senderFilter = senderFilter;
  list.push_back(std::move(observer));
  if (target != nullptr) ++named_[target];
  // An object that is both target and scope counts once. removeObservers subtracts by the same
  // rule; if the two differed, removeObserver could return early with registrations left.
  if (scope != nullptr && scope != target) ++named_[scope];
  return true;
}

// Marks the matching registrations, takes them out of the lists and then kills their deliveries.
// Holding dispatchMutex_ makes another thread wait for the running tick to finish, while a
// callback may remove observers itself because the mutex is recursive.
void KyNotificationCenter::removeObservers(const std::function<bool(const Observer&)>& match) {
  std::lock_guard<std::recursive_mutex> dispatch(dispatchMutex_);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  bool any = false;
  const auto unname = [this](const ge::Ref* object) {
    auto found = named_.find(object);
    if (found != named_.end() && --found->second <= 0) named_.erase(found);
  };
  for (auto it = observers_.begin(); it != observers_.end();) {
    auto& list = it->second;
    for (auto& o : list) {
      if (match(*o)) {
        // Set before the deliveries are killed, since the match below looks at this flag.
        o->removed = true;
        any = true;
        if (o->target != nullptr) unname(o->target);
        if (o->scope != nullptr && o->scope != o->target) unname(o->scope);
      }
    }
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& o) { return o->removed; }),
               list.end());
    // Empty lists are dropped, so an id without registrations has no entry in observers_.
    it = list.empty() ? observers_.erase(it) : std::next(it);
  }
  if (any) killDeliveries([](const Delivery& d) { return d.observer->removed; });
}

void KyNotificationCenter::removeObserver(ge::Ref* object) {
  if (object == nullptr) return;
  // Both locks, as for a removal: a running callback is waited for all the same.
  std::lock_guard<std::recursive_mutex> dispatch(dispatchMutex_);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (named_.find(object) == named_.end()) return;
  removeObservers([object](const Observer& o) { return o.target == object || o.scope == object; });
}

void KyNotificationCenter::removeObserverForMessage(int messageId, ge::Ref* target) {
  removeObservers([messageId, target](const Observer& o) {
    return o.messageId == messageId && o.target == target;
  });
}

void KyNotificationCenter::killDeliveries(const std::function<bool(const Delivery&)>& match) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto* queue : {&immediate_, &queued_}) {
    // A stable partition keeps the posting order of the survivors and leaves the rejected entries
    // intact at the end. With remove_if those could be moved-from, and their data could not be
    // released reliably.
    auto keep = std::stable_partition(queue->begin(), queue->end(),
                                      [&match](const Delivery& d) { return !match(d); });
    for (auto it = keep; it != queue->end(); ++it) {
      if (it->data != nullptr) it->data->release();
    }
    queue->erase(keep, queue->end());
  }
  // The running tick skips these; it releases their data itself.
  for (Delivery& d : batch_) {
    // Entries are marked, not erased, because tick walks batch_ by index. The delivery whose
    // callback is running may be marked as well; its data is still released after the callback.
    if (!d.dead && match(d)) d.dead = true;
  }
}

// Matches at the moment of the post: an observer registered later does not receive it, even if the
// tick is still to come. Only mutex_ is taken, so posting does not wait for a running callback.
void KyNotificationCenter::queueDeliveries(ge::Ref* sender, int messageId,
                                           KyNotificationData* data, int scopeId,
                                           bool immediate) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Called before the lookup, so it also sees posts that no one observes.
  if (tap_) tap_(sender, messageId, data, scopeId, immediate);
  auto found = observers_.find(messageId);
  if (found == observers_.end()) return;
  auto& queue = immediate ? immediate_ : queued_;
  for (const auto& o : found->second) {
    if (o->scopeId != scopeId) continue;
    // The null test matters for registrations without a target, which would otherwise miss posts
    // without a sender.
    if (sender != nullptr && o->target == sender) continue;
    if (o->senderFilter != nullptr && o->senderFilter != sender) continue;
    if (data != nullptr) data->retain();
    queue.push_back(Delivery{o, sender, messageId, scopeId, data, frame_});
  }
}

// Sender filters and the exclusion of a sender's own posts are not looked at, since no sender is
// given; a post may still queue nothing after a true answer.
bool KyNotificationCenter::hasObservers(int messageId, ge::Ref* scope) const {
  const int scopeId = scopeIdOf(scope);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto found = observers_.find(messageId);
  if (found == observers_.end()) return false;
  for (const auto& o : found->second)
    if (!o->removed && o->scopeId == scopeId) return true;
  return false;
}

void KyNotificationCenter::TEST_setPostTap(PostTap tap) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  tap_ = std::move(tap);
}

void KyNotificationCenter::postNotification(ge::Ref* sender, int messageId,
                                            KyNotificationData* data, ge::Ref* scope,
                                            bool immediate) {
  queueDeliveries(sender, messageId, data, scopeIdOf(scope), immediate);
}

void KyNotificationCenter::postNotificationToScope(ge::Ref* sender, int messageId,
                                                   KyNotificationData* data, int scopeId,
                                                   bool immediate) {
  queueDeliveries(sender, messageId, data, scopeId, immediate);
}

void KyNotificationCenter::postNewData(ge::Ref* sender, int messageId, ge::Ref* scope,
                                       bool immediate,
                                       const std::function<void(KyNotificationData*)>& fill) {
  // Made, posted and released under the lock, so that every change of its count is
  // ordered with the main thread's release after delivery.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto* data = new KyNotificationData();
  fill(data);
  queueDeliveries(sender, messageId, data, scopeIdOf(scope), immediate);
  // Gives up the reference made here; each queued delivery holds its own.
  data->release();
}

void KyNotificationCenter::postIntNotification(ge::Ref* sender, int messageId, int value,
                                               ge::Ref* scope, bool immediate) {
  postNewData(sender, messageId, scope, immediate,
              [value](KyNotificationData* d) { d->setIntValue(value); });
}

void KyNotificationCenter::postFloatNotification(ge::Ref* sender, int messageId, float value,
                                                 ge::Ref* scope, bool immediate) {
  postNewData(sender, messageId, scope, immediate,
              [value](KyNotificationData* d) { d->setFloatValue(value); });
}

void KyNotificationCenter::postFloatNotification(ge::Ref* sender, int messageId, ge::Ref* scope,
                                                 bool immediate, float value) {
  postFloatNotification(sender, messageId, value, scope, immediate);
}

void KyNotificationCenter::postStringNotification(ge::Ref* sender, int messageId,
                                                  const std::string& text, ge::Ref* scope,
                                                  bool immediate) {
  // Capturing by reference works because fill runs before postNewData returns.
  postNewData(sender, messageId, scope, immediate,
              [&text](KyNotificationData* d) { d->setString(text); });
}

void KyNotificationCenter::postObjectIdNotification(ge::Ref* sender, int messageId,
                                                    int objectId, ge::Ref* scope,
                                                    bool immediate) {
  postNewData(sender, messageId, scope, immediate,
              [objectId](KyNotificationData* d) { d->setObjectId(objectId); });
}

void KyNotificationCenter::postPointerNotification(ge::Ref* sender, int messageId,
                                                   void* pointer, ge::Ref* scope,
                                                   bool immediate) {
  postNewData(sender, messageId, scope, immediate,
              [pointer](KyNotificationData* d) { d->setData(pointer); });
}

void KyNotificationCenter::cancelNotification(ge::Ref* sender, int messageId, ge::Ref* scope) {
  const int scopeId = scopeIdOf(scope);
  // Taken before killDeliveries locks mutex_. From another thread this waits for the running tick,
  // so no matching callback is still running on return.
  std::lock_guard<std::recursive_mutex> dispatch(dispatchMutex_);
  killDeliveries([=](const Delivery& d) {
    return d.sender == sender && d.messageId == messageId && d.scopeId == scopeId;
  });
}

void KyNotificationCenter::cancelPostedThisFrame(ge::Ref* sender, int messageId,
                                                 ge::Ref* scope) {
  const int scopeId = scopeIdOf(scope);
  std::lock_guard<std::recursive_mutex> dispatch(dispatchMutex_);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const unsigned frame = frame_;
  killDeliveries([=](const Delivery& d) {
    // If frame_ is 7, posts stamped 7 die, while older ones still waiting in queued_ stay. During
    // a tick the entries of batch_ carry earlier stamps, because tick raises frame_ first.
    return d.frame == frame && d.sender == sender && d.messageId == messageId &&
           d.scopeId == scopeId;
  });
}

void KyNotificationCenter::cancelNotificationsTo(ge::Ref* target) {
  std::lock_guard<std::recursive_mutex> dispatch(dispatchMutex_);
  killDeliveries([target](const Delivery& d) { return d.observer->target == target; });
}

std::size_t KyNotificationCenter::getPendingCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Deliveries already moved into batch_ are not counted.
  return immediate_.size() + queued_.size();
}

void KyNotificationCenter::tick(float) {
  std::lock_guard<std::recursive_mutex> dispatch(dispatchMutex_);
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // dispatchMutex_ is recursive and does not stop a nested call on the same thread, which would
    // overwrite batch_ during the walk.
    if (ticking_) return;  // a callback that ticks again does nothing
    ticking_ = true;
    ++frame_;
    // With I1 and I2 immediate and Q1 and Q2 queued, this tick runs I1, I2, Q1 and the next one
    // runs Q2.
    batch_.assign(std::make_move_iterator(immediate_.begin()),
                  std::make_move_iterator(immediate_.end()));
    immediate_.clear();
    if (!queued_.empty()) {
      batch_.push_back(std::move(queued_.front()));
      queued_.pop_front();
    }
  }
  // The batch does not grow while it runs: posts from callbacks go to the queues.
  for (std::size_t i = 0;; ++i) {
    std::shared_ptr<Observer> observer;
    ge::Ref* sender = nullptr;
    int messageId = 0;
    KyNotificationData* data = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (i >= batch_.size()) break;
      Delivery& d = batch_[i];
      // Checked again right before each call, as an earlier callback of the same batch may have
      // removed or cancelled this one.
      if (d.dead || d.observer->removed) {
        if (d.data != nullptr) d.data->release();
        d.data = nullptr;
        continue;
      }
      // This extra reference keeps the callback object alive even if the callback removes its own
      // registration.
      observer = d.observer;
      sender = d.sender;
      messageId = d.messageId;
      data = d.data;
    }
    // Runs without mutex_. The payload stays valid because the delivery in batch_ keeps its
    // reference until the block below.
    observer->callback(sender, messageId, data);
    {
      std::lock_guard<std::recursive_mutex> lock(mutex_);
      if (batch_[i].data != nullptr) batch_[i].data->release();
      batch_[i].data = nullptr;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The payload references are already gone here; clearing drops the remaining shares in the
  // observers.
  batch_.clear();
  ticking_ = false;
}

}  // namespace KyUI
