/*
 * Checks how notifications travel from a post to the matching observers, and what becomes of their
 * payloads on the way. The fixture's observers append each call to one log; a test registers,
 * posts, runs frames and compares the log with the expected order. A post queues one delivery per
 * matching observer and a frame's tick hands deliveries out, so the log shows nothing until a
 * frame has run. The last tests use the payload and key classes alone. The count of freed buffers
 * is shared by the whole program, so tests compare it with a value read beforehand.
 */
#include "public/kyui/KyNotificationCenter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KyTestSupport.h"
#include "public/kyui/KyNotificationData.h"

namespace {

using KyUI::KyNotificationCenter;
using KyUI::KyNotificationData;
using kytest::Probe;

// One callback call as an observer saw it.
struct Seen {
  std::string observer;
  int messageId;
  // Kept for comparing addresses; the log holds no reference to the sender.
  ge::Ref* sender;
  // -1 when the callback got no data, which keeps that case apart from data whose int was never
  // set (0).
  int intValue;
  std::string text;
};

// Counts the owned buffers that notification data freed.
std::atomic<int> g_freedBuffers{0};
// Frees with std::free, so it may be paired with malloc'ed buffers only.
void countingFree(void* p) {
  ++g_freedBuffers;
  std::free(p);
}

// Logs deliveries and owns the objects that tests use as targets, scopes and senders. An
// observer's callback captures the fixture, so a registration must not be called after the fixture
// is gone.
class NotificationCentre : public kytest::MainLoopTest {
 protected:
  // Registers `name` on target for messageId; every call is appended to seen_.
  void observe(const std::string& name, ge::Ref* target, int messageId, ge::Ref* scope = nullptr,
               ge::Ref* filter = nullptr) {
    // A refused registration fails the test, but the assertion returns from this helper only; the
    // calling test goes on.
    ASSERT_TRUE(centre()->addObserver(
        target, scope,
        [this, name](ge::Ref* sender, int id, KyNotificationData* data) {
          // Runs for each delivery, so every test that registers through this helper also checks
          // the thread.
          EXPECT_EQ(mainThread_, std::this_thread::get_id()) << name;
          seen_.push_back({name, id, sender, data ? data->getIntValue() : -1,
                           data ? data->getString() : std::string("<null>")});
        },
        messageId, filter));
  }

  // Condenses the log to "observer:int" strings, so that order and values compare in one go. Data
  // without an int gives "keeper:0"; a post without data would give ":-1".
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& s : seen_) out.push_back(s.observer + ":" + std::to_string(s.intValue));
    return out;
  }

  // The reference from new stays in probes_. Callers get a borrowed pointer that holds until
  // TearDown and must not release it.
  ge::Ref* probe() {
    probes_.push_back(new Probe());
    return probes_.back();
  }

  // The probes go last: registrations left over from a test may still name them while the base
  // class tears down.
  void TearDown() override {
    MainLoopTest::TearDown();
    for (Probe* p : probes_) p->release();
  }

  // Taken when the fixture is built, on the thread that also runs the test body and its frames.
  std::thread::id mainThread_ = std::this_thread::get_id();
  std::vector<Seen> seen_;
  std::vector<Probe*> probes_;
};

TEST_F(NotificationCentre, DeliversOnTheMainThreadAtTheNextTick) {
  ge::Ref* target = probe();
  observe("a", target, 2014);
  // The lambda captures nothing, so it reaches the centre through the singleton instead of the
  // fixture.
  std::thread poster([] { KyNotificationCenter::getInstance()->postIntNotification(nullptr, 2014, 7, nullptr, false); });
  // Joining first makes sure that the post has been queued; otherwise an empty log would prove
  // nothing.
  poster.join();
  EXPECT_TRUE(seen_.empty()) << "nothing runs before the tick";
  EXPECT_EQ(1u, centre()->getPendingCount());
  frame();
  ASSERT_EQ(1u, seen_.size());
  EXPECT_EQ(2014, seen_[0].messageId);
  EXPECT_EQ(7, seen_[0].intValue);
  EXPECT_EQ(0u, centre()->getPendingCount());
}

// The last argument of a post picks the lane: false queues, true is immediate. The queued 1, 2, 3
// are posted before the immediate 1, 2, yet the first frame gives i:1, i:2 and then q:1; the next
// two frames give q:2 and q:3.
TEST_F(NotificationCentre, QueuedOnePerFrameImmediateAllInTheNextFrameFirst) {
  ge::Ref* target = probe();
  observe("q", target, 1);
  observe("i", target, 2);
  for (int v = 1; v <= 3; ++v) centre()->postIntNotification(nullptr, 1, v, nullptr, false);
  for (int v = 1; v <= 2; ++v) centre()->postIntNotification(nullptr, 2, v, nullptr, true);
  frame();
  EXPECT_EQ((std::vector<std::string>{"i:1", "i:2", "q:1"}), names());
  frame();
  EXPECT_EQ((std::vector<std::string>{"i:1", "i:2", "q:1", "q:2"}), names());
  frame();
  // One frame more than the queue needs, to show that nothing is delivered twice.
  frame();
  EXPECT_EQ((std::vector<std::string>{"i:1", "i:2", "q:1", "q:2", "q:3"}), names());
}

TEST_F(NotificationCentre, PostsMadeByCallbacksWaitForTheNextTick) {
  ge::Ref* target = probe();
  ASSERT_TRUE(centre()->addObserver(
      target, nullptr,
      [this](ge::Ref*, int, KyNotificationData* d) {
        seen_.push_back({"first", 1, nullptr, d->getIntValue(), ""});
        // Even an immediate post from inside a callback waits for the next tick. Were it delivered
        // in the running one, a callback that posts its own id would never let the tick end.
        centre()->postIntNotification(nullptr, 2, 20, nullptr, true);
      },
      1, nullptr));
  observe("second", target, 2);
  centre()->postIntNotification(nullptr, 1, 10, nullptr, true);
  frame();
  EXPECT_EQ((std::vector<std::string>{"first:10"}), names());
  frame();
  EXPECT_EQ((std::vector<std::string>{"first:10", "second:20"}), names());
}

// Each case changes one condition against "plain". Scopes must be equal, and having none counts as
// a value of its own: a scoped post misses an unscoped observer just as an unscoped post misses a
// scoped one.
TEST_F(NotificationCentre, MatchesIdScopeSenderFilterAndSkipsTheSendersOwnRegistration) {
  Probe* scopeA = static_cast<Probe*>(probe());
  Probe* scopeB = static_cast<Probe*>(probe());
  Probe* sender = static_cast<Probe*>(probe());
  Probe* other = static_cast<Probe*>(probe());
  Probe* target = static_cast<Probe*>(probe());
  static const struct Case {
    const char* name;
    int observerScope;   // 0 none, 1 scopeA, 2 scopeB
    // The filter names the one sender that the observer wants to hear; 0 accepts whoever posts.
    int filter;          // 0 none, 1 sender, 2 other
    bool targetIsSender;
    int postScope;       // 0 none, 1 scopeA, 2 scopeB
    int postId;
    bool delivered;
  } cases[] = {
      {"plain", 0, 0, false, 0, 5, true},
      {"other id", 0, 0, false, 0, 6, false},
      {"scoped post, unscoped observer", 0, 0, false, 1, 5, false},
      {"unscoped post, scoped observer", 1, 0, false, 0, 5, false},
      {"same scope", 1, 0, false, 1, 5, true},
      {"other scope", 1, 0, false, 2, 5, false},
      {"filter matches sender", 0, 1, false, 0, 5, true},
      {"filter is someone else", 0, 2, false, 0, 5, false},
      {"target is the sender", 0, 0, true, 0, 5, false},
  };
  auto pick = [&](int i) -> ge::Ref* { return i == 1 ? scopeA : i == 2 ? scopeB : nullptr; };
  for (const Case& c : cases) {
    seen_.clear();
    ge::Ref* who = c.targetIsSender ? sender : target;
    ge::Ref* filter = c.filter == 1 ? sender : c.filter == 2 ? other : nullptr;
    observe(c.name, who, 5, pick(c.observerScope), filter);
    centre()->postIntNotification(sender, c.postId, 1, pick(c.postScope), true);
    frame();
    EXPECT_EQ(c.delivered ? 1u : 0u, seen_.size()) << c.name;
    // The log is empty in the cases without delivery, so the first entry may be read only under
    // this check.
    if (!seen_.empty()) {
      EXPECT_EQ(sender, seen_[0].sender) << c.name;
    }
    // Needed between the cases: "plain" and "other id" register the same target, scope, id and
    // filter, and the second would be refused as identical. Old registrations would also add calls
    // to later cases.
    centre()->removeObserver(who);
    EXPECT_EQ(0u, centre()->getPendingCount()) << c.name;
  }
}

TEST_F(NotificationCentre, ScopeGivenAsObjectIdMatchesTheScopeNode) {
  ge::Ref* scope = probe();
  observe("a", probe(), 9, scope);
  // The scope travels as an object id here instead of a pointer, and must still match the observer
  // registered with the node itself.
  centre()->postNotificationToScope(nullptr, 9, nullptr, scope->getObjectID(), true);
  // An id of 0 does not match the scoped observer, so one of the two posts arrives.
  centre()->postNotificationToScope(nullptr, 9, nullptr, 0, true);
  frame();
  ASSERT_EQ(1u, seen_.size());
  EXPECT_EQ("<null>", seen_[0].text) << "a post without data hands null to the callback";
}

// Starting from one accepted registration, the test changes scope, id and filter one at a time. A
// single difference is enough to make a registration new.
TEST_F(NotificationCentre, RefusesAnIdenticalRegistration) {
  ge::Ref* target = probe();
  ge::Ref* scope = probe();
  auto cb = [](ge::Ref*, int, KyNotificationData*) {};
  EXPECT_TRUE(centre()->addObserver(target, scope, cb, 3, nullptr));
  EXPECT_FALSE(centre()->addObserver(target, scope, cb, 3, nullptr));
  EXPECT_TRUE(centre()->addObserver(target, nullptr, cb, 3, nullptr)) << "other scope";
  EXPECT_TRUE(centre()->addObserver(target, scope, cb, 4, nullptr)) << "other id";
  EXPECT_TRUE(centre()->addObserver(target, scope, cb, 3, target)) << "other filter";
  // Id 8 is used nowhere else in the test, so the refusal can come from the missing callback
  // alone.
  EXPECT_FALSE(centre()->addObserver(target, scope, nullptr, 8, nullptr)) << "empty callback";
}

// The unscoped post queues deliveries for byTarget and keeper, the scoped one a delivery for
// byScope: three in all. Removing byTarget leaves two, removing the scope leaves one, and keeper's
// goes out as usual.
TEST_F(NotificationCentre, RemovalKillsPendingDeliveriesAndReleasesTheirData) {
  ge::Ref* byTarget = probe();
  ge::Ref* scope = probe();
  ge::Ref* byScope = probe();
  ge::Ref* keeper = probe();
  observe("byTarget", byTarget, 1);
  observe("byScope", byScope, 1, scope);
  observe("keeper", keeper, 1);
  const int freedBefore = g_freedBuffers;
  // The cast gives both list elements one type; a bare nullptr beside a pointer would not let the
  // list's type be deduced.
  for (ge::Ref* s : {static_cast<ge::Ref*>(nullptr), scope}) {
    auto* data = new KyNotificationData();
    data->setOwnedData(std::malloc(16), countingFree);
    centre()->postNotification(nullptr, 1, data, s, false);
    // Drops the creator's reference, so that the pending deliveries alone keep the payload alive.
    data->release();
  }
  centre()->removeObserver(byTarget);
  centre()->removeObserver(scope);  // a scope node removes the registrations scoped to it
  EXPECT_EQ(1u, centre()->getPendingCount());
  // Queued deliveries leave one per frame; three frames would also bring out the two that were
  // killed.
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ((std::vector<std::string>{"keeper:0"}), names());
  EXPECT_EQ(freedBefore + 2, g_freedBuffers) << "both payloads freed, none leaked";
  centre()->postIntNotification(nullptr, 1, 2, nullptr, true);
  frame();
  EXPECT_EQ((std::vector<std::string>{"keeper:0", "keeper:2"}), names()) << "removed stay removed";
}

// Both deliveries belong to the same tick, and first runs before second because it registered
// earlier. A removal made by a callback must therefore reach deliveries that the running tick has
// not made yet.
TEST_F(NotificationCentre, ACallbackRemovingAnotherObserverStopsItsDeliveryInTheSameTick) {
  ge::Ref* first = probe();
  ge::Ref* second = probe();
  ASSERT_TRUE(centre()->addObserver(
      first, nullptr,
      [this, second](ge::Ref*, int, KyNotificationData*) {
        seen_.push_back({"first", 1, nullptr, 0, ""});
        centre()->removeObserver(second);
      },
      1, nullptr));
  observe("second", second, 1);
  centre()->postIntNotification(nullptr, 1, 0, nullptr, true);
  frame();
  EXPECT_EQ((std::vector<std::string>{"first:0"}), names());
}

TEST_F(NotificationCentre, RemoveObserverForMessageKeepsTheTargetsOtherIds) {
  ge::Ref* target = probe();
  observe("one", target, 1);
  observe("two", target, 2);
  centre()->postIntNotification(nullptr, 1, 0, nullptr, true);
  centre()->postIntNotification(nullptr, 2, 0, nullptr, true);
  // Called after both posts, so it has to kill the pending delivery for id 1 as well as the
  // registration, and leave the one for id 2.
  centre()->removeObserverForMessage(1, target);
  frame();
  EXPECT_EQ((std::vector<std::string>{"two:0"}), names());
}

// Removing an object's observers reaches every one that names it as target or scope,
// after any mix of registrations and earlier removals, and leaves the others alone.
TEST_F(NotificationCentre, RemovingAnObjectsObserversReachesEveryOneThatNamesIt) {
  ge::Ref* a = probe();
  ge::Ref* b = probe();
  ge::Ref* other = probe();
  observe("a-own", a, 1, a);      // a as target and scope
  observe("a-on-b", a, 2, b);     // a as target, b as scope
  observe("b-in-a", b, 3, a);     // b as target, a as scope
  observe("other", other, 1, a);  // a as scope only
  observe("b-alone", b, 4);
  // This registration also names a as its scope, so its going must leave the other registrations
  // under a reachable.
  centre()->removeObserver(other);  // its one observer goes
  centre()->removeObserverForMessage(1, a);
  // The same target, scope and id as "a-own", accepted again because that one was just removed by
  // its id.
  observe("a-again", a, 1, a);
  centre()->removeObserver(probe());  // an object with none changes nothing
  // Takes a-again, a-on-b and b-in-a, which name a as target, scope or both. What stays is
  // b-alone.
  centre()->removeObserver(a);
  // Posts each id under each scope in use, twelve posts in all, so that a registration left behind
  // by mistake would be heard. The one match is id 4 without scope.
  for (int id = 1; id <= 4; ++id) {
    centre()->postIntNotification(nullptr, id, id, a, true);
    centre()->postIntNotification(nullptr, id, id, b, true);
    centre()->postIntNotification(nullptr, id, id, nullptr, true);
  }
  frame();
  EXPECT_EQ((std::vector<std::string>{"b-alone:4"}), names());
  // Each registration may be made again and goes again.
  observe("a-own", a, 1, a);
  observe("b-in-a", b, 3, a);
  // b is the target of both b-alone and b-in-a, so a-own is the only one left to answer the two
  // posts.
  centre()->removeObserver(b);
  centre()->postIntNotification(nullptr, 1, 1, a, true);
  centre()->postIntNotification(nullptr, 3, 3, a, true);
  frame();
  EXPECT_EQ((std::vector<std::string>{"b-alone:4", "a-own:1"}), names());
  centre()->removeObserver(a);
  centre()->postIntNotification(nullptr, 1, 1, a, true);
  frame();
  // Still the two earlier entries: the last post found nobody.
  EXPECT_EQ(2u, names().size());
  // Its own scope counted once: after the first registration goes by its id, the object
  // still has the second.
  ge::Ref* c = probe();
  observe("c-own", c, 1, c);
  observe("c-plain", c, 2);
  // c-own names c twice, as target and as scope. Dropping it must not make the centre forget c
  // while c-plain still names it, or the next call would miss c-plain.
  centre()->removeObserverForMessage(1, c);
  centre()->removeObserver(c);
  centre()->postIntNotification(nullptr, 2, 2, nullptr, true);
  frame();
  EXPECT_EQ(2u, names().size());
}

TEST_F(NotificationCentre, CancelOperationsKillWhatTheyName) {
  ge::Ref* a = probe();
  ge::Ref* b = probe();
  ge::Ref* sender = probe();
  ge::Ref* scope = probe();
  observe("a", a, 1, scope);
  observe("b", b, 1, scope);

  // cancelNotification: by sender, id and scope only.
  centre()->postIntNotification(sender, 1, 1, scope, false);
  centre()->postIntNotification(nullptr, 1, 2, scope, false);
  // The sender's post queued a:1 and b:1, the other post a:2 and b:2. This kills the first pair;
  // the second has no sender and stays.
  centre()->cancelNotification(sender, 1, scope);
  centre()->cancelNotification(sender, 1, nullptr);  // other scope: nothing
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ((std::vector<std::string>{"a:2", "b:2"}), names());

  // cancelPostedThisFrame: only what came after the last tick.
  seen_.clear();
  centre()->postIntNotification(sender, 1, 3, scope, false);  // a:3 goes out, b:3 waits
  frame();
  centre()->postIntNotification(sender, 1, 4, scope, false);
  // By now b:3 is left from before the tick, with a:4 and b:4 queued after it. Only the last two
  // go.
  centre()->cancelPostedThisFrame(sender, 1, scope);
  for (int i = 0; i < 3; ++i) frame();
  EXPECT_EQ((std::vector<std::string>{"a:3", "b:3"}), names());

  // cancelNotificationsTo: drops deliveries to one target, keeps its registration.
  seen_.clear();
  centre()->postIntNotification(sender, 1, 5, scope, true);
  // Kills a:5 and leaves b:5. The post of 6 then reaches both, which shows that a is still
  // registered.
  centre()->cancelNotificationsTo(a);
  frame();
  centre()->postIntNotification(sender, 1, 6, scope, true);
  frame();
  EXPECT_EQ((std::vector<std::string>{"b:5", "a:6", "b:6"}), names());
}

TEST_F(NotificationCentre, PayloadIsRetainedUntilDeliveredAndThenReleased) {
  observe("a", probe(), 1);
  observe("b", probe(), 1);
  const int freedBefore = g_freedBuffers;
  auto* data = new KyNotificationData();
  data->setString("kept");
  data->setOwnedData(std::malloc(8), countingFree);
  centre()->postNotification(nullptr, 1, data, nullptr, true);
  EXPECT_EQ(3u, data->getReferenceCount()) << "one reference per delivery";
  // From here the two deliveries own the payload; the last one to finish frees the buffer.
  data->release();
  frame();
  EXPECT_EQ((std::vector<std::string>{"a:0", "b:0"}), names());
  // Read from the second delivery, so the text outlived the release that followed the first.
  EXPECT_EQ("kept", seen_[1].text);
  EXPECT_EQ(freedBefore + 1, g_freedBuffers);
}

TEST_F(NotificationCentre, APostWithoutObserversQueuesNothing) {
  auto* data = new KyNotificationData();
  centre()->postNotification(nullptr, 77, data, nullptr, false);
  // Nothing was queued, so no reference was taken and the creator's release below is the last.
  EXPECT_EQ(1u, data->getReferenceCount());
  EXPECT_EQ(0u, centre()->getPendingCount());
  data->release();
}

TEST_F(NotificationCentre, TypedPostsCarryTheirValue) {
  std::vector<KyNotificationData*> got;
  ge::Ref* target = probe();
  ASSERT_TRUE(centre()->addObserver(
      target, nullptr,
      [&got](ge::Ref*, int, KyNotificationData* d) {
        // The centre gives up its reference after the delivery, so data kept for later needs one
        // of its own.
        d->retain();
        got.push_back(d);
      },
      1, nullptr));
  int marker = 0;
  centre()->postIntNotification(nullptr, 1, -3, nullptr, true);
  centre()->postFloatNotification(nullptr, 1, 2.5f, nullptr, true);
  // The other overload: scope and lane come first, the value last.
  centre()->postFloatNotification(nullptr, 1, nullptr, true, 4.25f);
  centre()->postStringNotification(nullptr, 1, "{\"ip\":\"127.0.0.1\"}", nullptr, true);
  centre()->postObjectIdNotification(nullptr, 1, 4242, nullptr, true);
  centre()->postPointerNotification(nullptr, 1, &marker, nullptr, true);
  frame();
  ASSERT_EQ(6u, got.size());
  EXPECT_EQ(-3, got[0]->getIntValue());
  EXPECT_FLOAT_EQ(2.5f, got[1]->getFloatValue());
  EXPECT_FLOAT_EQ(4.25f, got[2]->getFloatValue());
  EXPECT_EQ("{\"ip\":\"127.0.0.1\"}", got[3]->getString());
  EXPECT_EQ(4242, got[4]->getObjectId());
  EXPECT_EQ(&marker, got[5]->getData());
  for (auto* d : got) {
    EXPECT_EQ(1u, d->getReferenceCount()) << "only the test's reference is left";
    d->release();
  }
}

TEST_F(NotificationCentre, DestroyingTheCentreReleasesPendingPayloads) {
  observe("a", probe(), 1);
  const int freedBefore = g_freedBuffers;
  auto* data = new KyNotificationData();
  data->setOwnedData(std::malloc(8), countingFree);
  centre()->postNotification(nullptr, 1, data, nullptr, false);
  // The queued delivery is now the payload's only owner, so the buffer is freed when that delivery
  // goes with the centre.
  data->release();
  // Detached first, so that the scheduler no longer ticks the centre about to be destroyed.
  KyUI::setMainScheduler(nullptr);
  KyNotificationCenter::destroyInstance();
  EXPECT_EQ(freedBefore + 1, g_freedBuffers);
  // Puts the fixture's scheduler back before the teardown runs.
  KyUI::setMainScheduler(scheduler_);
}

TEST_F(NotificationCentre, TicksOnlyWhileAttachedToTheScheduler) {
  observe("a", probe(), 1);
  KyUI::setMainScheduler(nullptr);
  // A post made while detached is not lost; it waits for the first tick after the centre is
  // attached again.
  centre()->postIntNotification(nullptr, 1, 1, nullptr, true);
  frame();
  EXPECT_TRUE(seen_.empty());
  KyUI::setMainScheduler(scheduler_);
  frame();  // the new timer starts
  frame();
  EXPECT_EQ((std::vector<std::string>{"a:1"}), names());
}

// ---- payload and key ----

class CountingKeyHolder : public KyUI::KyNotificationKey {
 public:
  // Forwards to the base after counting; without that the key would not be stored and the getter
  // would stay at 0.
  void setNotificationKey(int key, ge::Ref* object) override {
    ++calls;
    KyNotificationKey::setNotificationKey(key, object);
  }
  int calls = 0;
};

// The call goes in through setKey, so the count shows that setKey passes through the virtual
// method and subclasses can react to a new key.
TEST(NotificationKey, SetKeyReachesTheOverride) {
  CountingKeyHolder holder;
  EXPECT_EQ(0, holder.getNotificationKey());
  holder.setKey(12, nullptr);
  EXPECT_EQ(1, holder.calls);
  EXPECT_EQ(12, holder.getNotificationKey());
  EXPECT_EQ(nullptr, holder.getNotificationKeyObject());
}

TEST(NotificationData, ObjectIsRetainedReplacedAndReleased) {
  ge::PoolManager::getInstance();
  const int aliveBefore = Probe::alive();
  auto* first = new Probe();
  auto* second = new Probe();
  auto* data = new KyNotificationData();
  EXPECT_EQ(nullptr, data->getObject());
  data->setObject(first);
  // One reference from new and one from the data.
  EXPECT_EQ(2u, first->getReferenceCount());
  data->setObject(second);
  EXPECT_EQ(1u, first->getReferenceCount());
  EXPECT_EQ(second, data->getObject());
  // Gives up the test's own references: the first probe dies here, the second lives on in the
  // data.
  first->release();
  second->release();
  EXPECT_EQ(aliveBefore + 1, Probe::alive()) << "the data holds the second object";
  data->release();
  EXPECT_EQ(aliveBefore, Probe::alive());
}

TEST(NotificationData, OwnedDataIsFreedOnceAndBorrowedDataNever) {
  const int freedBefore = g_freedBuffers;
  int borrowed = 0;
  auto* data = new KyNotificationData();
  EXPECT_EQ(0, data->getIntValue());
  EXPECT_EQ(0, data->getObjectId());
  EXPECT_TRUE(data->getString().empty());
  EXPECT_EQ(nullptr, data->getData());
  void* firstBuffer = std::malloc(4);
  data->setOwnedData(firstBuffer, countingFree);
  EXPECT_EQ(firstBuffer, data->getData());
  data->setOwnedData(std::malloc(4), countingFree);  // replaces and frees the first
  EXPECT_EQ(freedBefore + 1, g_freedBuffers);
  // Switching to borrowed data frees the second owned buffer too. The stack int must never reach
  // the free function, and the final count of two shows that it did not.
  data->setData(&borrowed);
  data->release();
  EXPECT_EQ(freedBefore + 2, g_freedBuffers);
}

TEST(NotificationData, OwnedObjectWithItsOwnDeleter) {
  // Static because a local struct's destructor cannot use the function's automatic variables. It
  // is reset by hand, since it keeps its value if the test runs again in one process.
  static int deleted;
  deleted = 0;
  struct Table {
    std::vector<std::string> rows{"a", "b"};
    ~Table() { ++deleted; }
  };
  auto* data = new KyNotificationData();
  // The cast back to Table matters: the data holds a plain void pointer, and deleting that would
  // not run the destructor.
  data->setOwnedData(new Table(), [](void* p) { delete static_cast<Table*>(p); });
  EXPECT_EQ(2u, static_cast<Table*>(data->getData())->rows.size());
  data->release();
  EXPECT_EQ(1, deleted);
}

}  // namespace
